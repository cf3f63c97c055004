"""The library and its C interface through ctypes: where liborbentix.so is found, the prototypes
of the calls this package makes, the two structs, and the status names."""

from __future__ import annotations

import ctypes
import ctypes.util
import enum
import os
import threading
from ctypes import POINTER, c_bool, c_char_p, c_double, c_float, c_int32, c_uint8, c_uint16, c_uint32, c_uint64, c_void_p
from pathlib import Path

SLOT_COUNT = 17
LSB_CORRECTIONS = 16
STREAM_AD = 0
STREAM_COUNTERS = 20


def stream_ttl_line(line: int) -> int:
    return 0x100000 + line


class Status(enum.IntEnum):
    """The statuses the library answers with (its header names them ORBENTIX_...)."""

    OK = 0
    DONE = 1
    NOT_OPEN = -1
    ARGUMENT = -2
    NO_ACQUISITION = -3
    NOT_POSSIBLE = -5
    DIRECTION = -6
    TRANSFER = -99
    LINE_REGISTERED = -4097


class OrbentixError(Exception):
    """A call the library refused or could not carry out.

    ``status`` is the library's answer (a :class:`Status` where it has a name), ``text`` the
    library's own words for it. A stream that broke off carries the scans read before the break
    in ``data`` (an array, possibly empty), so none of them is lost."""

    def __init__(self, what: str, status: int, data=None):
        self.status: Status | int = Status(status) if status in Status._value2member_map_ else status
        self.text: str = status_text(status)
        self.data = data
        super().__init__(f"{what}: {self.text} ({self._status_name()})")

    def _status_name(self) -> str:
        return self.status.name if isinstance(self.status, Status) else f"status {self.status}"


class TCardDescriptor(ctypes.Structure):
    _fields_ = [
        ("ADChannelCount", c_uint8), ("ADSampleBytes", c_uint8), ("ADRateKHz", c_uint16),
        ("DAChannelCount", c_uint8), ("DASampleBytes", c_uint8), ("DARateKHz", c_uint16),
        ("TTLLineCount", c_uint8), ("SpareCounterCount", c_uint8), ("CounterCount", c_uint8),
        ("CounterBytes", c_uint8), ("CounterClockKHz", c_uint16),
        ("ModelName", c_uint8 * 33), ("MakerName", c_uint8 * 33), ("VendorName", c_uint8 * 33),
        ("CardName", c_uint8 * 33), ("SerialNumber", c_uint8 * 21), ("IdentityText1", c_uint8 * 33),
        ("IdentityText2", c_uint8 * 11), ("DatePart1", c_uint8 * 3), ("DatePart2", c_uint8 * 3),
        ("DateYear", c_uint8 * 5), ("SoftwareExtensions", c_uint32), ("HardwareExtensions", c_uint32),
        ("AdcKind", c_uint8), ("DacChipName", c_uint8 * 11), ("DacKind", c_uint8),
    ]


class TBoardInfo(ctypes.Structure):
    _fields_ = [
        ("CardType", c_int32), ("FpgaVersion", c_uint32), ("HardwareOptions", c_uint32),
        ("BaseClock", c_uint32), ("VariantWord", c_uint32), ("AdcSampleBits", c_int32),
        ("Pcm4220Adc0Setting", c_uint32), ("Pcm4220Adc1Setting", c_uint32),
        ("IsAnalogOutputCard", c_bool), ("HasCalibrationData", c_bool), ("IsCounterCard", c_bool),
        ("Is24BitCard", c_bool), ("HasInputPotis", c_bool), ("HasDualAdc", c_bool),
        ("FixedInputWiring", c_bool), ("HighSpeedUsb", c_bool),
        ("ProtocolNumber", c_int32), ("FirmwareVersion", c_uint32),
    ]


assert ctypes.sizeof(TCardDescriptor) == 248 and ctypes.sizeof(TBoardInfo) == 48

# name: (result, arguments). Buffers travel as plain addresses (numpy arrays hand theirs over).
_PROTOTYPES = {
    "OrbentixStatusText": (c_char_p, [c_int32]),
    "UseSimulatedCards": (c_int32, [c_char_p]),
    "CheckEnvironment": (c_int32, [c_char_p, c_uint32]),
    "UsesSimulatedCards": (c_int32, []),
    "SetSimulatedTestPattern": (c_int32, [c_int32, c_bool]),
    "SetSimulatedCardPlugged": (c_int32, [c_int32, c_bool]),
    "SetDebugEcho": (None, [c_bool]),
    "ReadDebugLines": (c_int32, [POINTER(c_uint64), c_char_p, c_uint32]),
    "OpenCard": (c_int32, [c_int32]),
    "CloseCard": (c_int32, [c_int32]),
    "IsCardOpen": (c_bool, [c_int32]),
    "GetDriverVersion": (c_int32, [c_int32, POINTER(c_uint32)]),
    "IsHighSpeedUsb": (c_int32, [c_int32]),
    "GetCardInfo": (None, [c_int32, POINTER(TCardDescriptor)]),
    "GetBoardInfo": (c_int32, [c_int32, POINTER(TBoardInfo)]),
    "IsKnownCardType": (c_int32, [c_int32]),
    "LoadCalibration": (c_int32, [c_int32]),
    "SaveCalibration": (c_int32, [c_int32]),
    "GetLsbCorrection": (c_int32, [c_int32, POINTER(c_float)]),
    "SetLsbCorrection": (c_int32, [c_int32, POINTER(c_float)]),
    "SetTTLLineDirection": (c_int32, [c_int32, c_int32, c_int32]),
    "ReadTTLPort": (c_int32, [c_int32, c_int32, POINTER(c_uint32)]),
    "WriteTTLPort": (c_int32, [c_int32, c_int32, c_uint32]),
    "GetDigitalIOState": (c_int32, [c_int32]),
    "ConvertAnalogSingle": (c_int32, [c_int32, c_uint32, c_int32, c_int32, c_int32, c_int32, POINTER(c_uint32)]),
    "GetChannelGainFactor": (c_int32, [c_int32, c_int32, c_int32, POINTER(c_double)]),
    "GetTopSampleRate": (c_int32, [c_int32, c_int32, POINTER(c_double)]),
    "ClearAcquisition": (c_int32, [c_int32]),
    "AddScanChannelEx": (c_int32, [c_int32, c_int32, c_int32, c_int32, c_int32, c_int32]),
    "AddCounterChannel": (c_int32, [c_int32, c_int32]),
    "AddTTLStreamLine": (c_int32, [c_int32, c_int32]),
    "SetSampleRate": (c_int32, [c_int32, c_double]),
    "GetEffectiveSampleRate": (c_int32, [c_int32, POINTER(c_double)]),
    "PrepareAcquisition": (c_int32, [c_int32]),
    "StartAcquisition": (c_int32, [c_int32]),
    "StopAcquisition": (c_int32, [c_int32]),
    "GetStreamLevel": (c_int32, [c_int32, c_uint32]),
    "GetStreamCapacity": (c_int32, [c_int32, c_uint32]),
    "GetDriverDroppedFrames": (c_int32, [c_int32, POINTER(c_uint64)]),
    "GetDataStream": (c_int32, [c_int32, c_uint32, c_int32, c_void_p]),
    "SetAnalogOutput": (c_int32, [c_int32, c_int32, c_uint32]),
    "VuartEnable": (c_int32, [c_int32, c_int32]),
    "VuartDisable": (c_int32, [c_int32, c_int32]),
    "VuartSetBaudRate": (c_int32, [c_int32, c_int32, POINTER(c_uint32)]),
    "VuartWrite": (c_int32, [c_int32, c_int32, c_char_p, POINTER(c_int32)]),
    "VuartRead": (c_int32, [c_int32, c_int32, c_void_p, POINTER(c_int32)]),
}

_loaded: ctypes.CDLL | None = None
_loading = threading.Lock()


def _library_name(windows: bool) -> str:
    return "orbentix.dll" if windows else "liborbentix.so"


def _candidates(windows: bool = os.name == "nt") -> list[tuple[str, Path | str]]:
    name = _library_name(windows)
    here = Path(__file__).resolve().parent
    root = here.parent.parent  # the source tree, or an installation's folder
    places: list[tuple[str, Path | str]] = [("next to the package", here / name)]
    if windows:
        # An installation keeps the library in bin/, beside the program.
        places.append(("the installation's bin folder", root / "bin" / name))
    # Used from the source tree: the library the run command (release) or the test command
    # (test; win64 for Windows) built.
    for build in ("win64",) if windows else ("release", "test"):
        places.append((f"build/{build}", root / "build" / build / "src" / name))
    system = ctypes.util.find_library("orbentix")
    places.append(("the system's library path", system or name))
    return places


def _open_library() -> ctypes.CDLL:
    chosen = os.environ.get("ORBENTIX_LIBRARY")
    if chosen:
        return ctypes.CDLL(chosen)  # the user's choice: its failure is the answer
    tried = []
    for where, place in _candidates():
        if isinstance(place, Path) and not place.is_file():
            tried.append(str(place))
            continue
        try:
            return ctypes.CDLL(str(place))
        except OSError:
            tried.append(str(place))
    raise OSError(_library_name(os.name == "nt") + " not found (looked for " + ", ".join(tried) + "): build it "
                  "with ./scripts/run, or set ORBENTIX_LIBRARY to its path")


def _check_environment(library: ctypes.CDLL) -> None:
    text = ctypes.create_string_buffer(512)
    if library.CheckEnvironment(text, len(text)) != Status.OK:
        raise ValueError(text.value.decode(errors="replace"))


def lib() -> ctypes.CDLL:
    """The library, loaded (and the environment variables it reads checked) at the first call."""
    global _loaded
    if _loaded is None:
        with _loading:
            if _loaded is None:
                library = _open_library()
                for name, (result, arguments) in _PROTOTYPES.items():
                    try:
                        function = getattr(library, name)
                    except AttributeError:
                        raise OSError(f"{library._name} has no {name}: it is older than this package; "
                                      "build it again (./scripts/run)") from None
                    function.restype = result
                    function.argtypes = arguments
                _check_environment(library)
                _loaded = library
    return _loaded


def status_text(status: int) -> str:
    return lib().OrbentixStatusText(status).decode()


def check(status: int, what: str, *success: int) -> int:
    """`status` when it is OK (or one of `success`), else OrbentixError."""
    if status == Status.OK or status in success:
        return status
    raise OrbentixError(what, status)


def short_string(field) -> str:
    """A length-byte string of the descriptor (Latin-1), cut at a NUL."""
    raw = bytes(field)
    length = min(raw[0], len(raw) - 1)
    return raw[1:1 + length].split(b"\0", 1)[0].decode("latin-1")


def version_text(packed: int) -> str:
    return f"{packed >> 16 & 0xFF}.{packed >> 8 & 0xFF}.{packed & 0xFF}"
