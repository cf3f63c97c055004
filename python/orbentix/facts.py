"""What the library tells about a card, as small frozen dataclasses."""

from __future__ import annotations

from dataclasses import dataclass

from . import _native
from ._native import TBoardInfo, TCardDescriptor, short_string, version_text


@dataclass(frozen=True)
class CardSummary:
    """A card as `orbentix.cards()` lists it."""

    slot: int
    name: str
    serial: str
    card_type: int         # front-end type
    known_type: bool       # False: this program cannot place the card (it shows no channels)
    firmware: str          # "major.minor.build"
    driver: str
    protocol: int          # the firmware's command protocol: 0, 1 or 2
    usb_speed: str
    simulated: bool        # a simulated card, no hardware


@dataclass(frozen=True)
class CardInfo:
    """The card's descriptor: its channels, converters and identity texts."""

    ad_channels: int
    ad_sample_bytes: int
    ad_rate_khz: int       # per converter
    da_channels: int
    da_sample_bytes: int
    da_rate_khz: int
    ttl_lines: int
    counters: int
    spare_counters: int
    counter_bytes: int
    counter_clock_khz: int
    model: str
    maker: str
    vendor: str
    card_name: str
    serial: str
    identity_text_1: str
    identity_text_2: str
    date: str
    software_extensions: int
    hardware_extensions: int
    adc_kind: int
    dac_chip: str
    dac_kind: int

    @classmethod
    def of(cls, d: TCardDescriptor) -> "CardInfo":
        return cls(
            d.ADChannelCount, d.ADSampleBytes, d.ADRateKHz, d.DAChannelCount, d.DASampleBytes, d.DARateKHz,
            d.TTLLineCount, d.CounterCount, d.SpareCounterCount, d.CounterBytes, d.CounterClockKHz,
            short_string(d.ModelName), short_string(d.MakerName), short_string(d.VendorName),
            short_string(d.CardName), short_string(d.SerialNumber), short_string(d.IdentityText1),
            short_string(d.IdentityText2),
            ".".join(short_string(p) for p in (d.DatePart1, d.DatePart2, d.DateYear)),
            d.SoftwareExtensions, d.HardwareExtensions, d.AdcKind, short_string(d.DacChipName), d.DacKind)


@dataclass(frozen=True)
class BoardInfo:
    """What identification and the driver found out about the card."""

    card_type: int
    fpga_version: int
    hardware_options: int
    base_clock_hz: int
    variant_word: int
    adc_sample_bits: int
    analog_output_card: bool
    calibration_data: bool
    counter_card: bool
    is_24bit_card: bool
    input_potentiometers: bool
    dual_adc: bool
    fixed_input_wiring: bool
    high_speed_usb: bool
    protocol: int
    firmware: str

    @classmethod
    def of(cls, b: TBoardInfo) -> "BoardInfo":
        return cls(
            b.CardType, b.FpgaVersion, b.HardwareOptions, b.BaseClock, b.VariantWord, b.AdcSampleBits,
            b.IsAnalogOutputCard, b.HasCalibrationData, b.IsCounterCard, b.Is24BitCard, b.HasInputPotis,
            b.HasDualAdc, b.FixedInputWiring, b.HighSpeedUsb, b.ProtocolNumber, version_text(b.FirmwareVersion))


def usb_speed_text(slot: int) -> str:
    return ("2.0 high speed (480 Mbit/s)" if _native.lib().IsHighSpeedUsb(slot) == 1
            else "1.1 full speed (12 Mbit/s)")
