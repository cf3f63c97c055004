// Fuzzes the level-1 interface as a program would use it: the input is a sequence of calls
// with their arguments (slots in and out of range, odd channels, gains, rates including NaN
// and huge ones, counts, missing buffers, card types, the card pulled and plugged back) run
// against simulated cards. After each call: no crash or sanitizer report, every status one of
// the header's, the stream FIFOs within their capacity.
//
// Input: byte 0 picks the two cards' types; then each call is an operation byte followed by
// the argument bytes it takes (missing bytes read as 0).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "acquisition/acquisition_slot.h"
#include "level1/level1.h"
#include "library/library_state.h"
#include "platform/clock.h"
#include "platform/device_system.h"
#include "sim/card_profiles.h"
#include "sim/sim_driver.h"

namespace {

using namespace orbentix;

// Turns the fuzz bytes into call arguments. It keeps only a pointer, so the data must outlive it,
// and once the bytes run out each further read gives 0, which lets a call begun near the end still
// get its arguments.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() { return Byte() | uint32_t{Byte()} << 8 | uint32_t{Byte()} << 16 | uint32_t{Byte()} << 24; }
    // Mostly the two plugged slots, sometimes an empty one or one out of range.
    int32_t Slot() {
        static constexpr int32_t slots[] = {0, 1, 0, 1, 0, 1, 2, -1, 17, 1000};
        // Six of the ten entries are 0 or 1. Byte 13, for example, picks entry 3, which is slot 1.
        return slots[Byte() % std::size(slots)];
    }
    double Rate() {
        static constexpr double special[] = {std::numeric_limits<double>::quiet_NaN(), 0.0, -5.0, 1e300,
                                             std::numeric_limits<double>::infinity(), 3e6, 250000.0, 1000.0};
        const uint8_t b = Byte();
        // A quarter of the byte values pick a special rate: 0 and 8 give NaN, 3 gives 1e300.
        // Exhausted input therefore means NaN. The other values draw a whole rate from 0 to
        // 399999.
        if (b < 64) return special[b % std::size(special)];
        return static_cast<double>(Word() % 400000);
    }

private:
    const uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A status added to the header has to be added here too, or the first checked call that returns it
// aborts the run.
const std::set<int32_t> NamedStatuses = {ORBENTIX_OK, ORBENTIX_DONE, ORBENTIX_ERR_NOT_OPEN, ORBENTIX_ERR_ARGUMENT,
                                         ORBENTIX_ERR_NO_ACQUISITION, ORBENTIX_ERR_NOT_POSSIBLE,
                                         ORBENTIX_ERR_DIRECTION, ORBENTIX_ERR_TRANSFER,
                                         ORBENTIX_ERR_LINE_REGISTERED};

// Aborting turns a wrong result into a crash, which is how the fuzzer notices and keeps the input.
void Status(const char* operation, int32_t status) {
    if (NamedStatuses.count(status) == 0) {
        std::fprintf(stderr, "%s returned %d, no status of the header\n", operation, status);
        std::abort();
    }
}

// A level shares its return value with the errors: zero and above is a count and passes, below
// zero must be a named status.
void Level(const char* operation, int32_t level) {
    if (level < 0) Status(operation, level);
}

// Looks at both FIFOs of every slot, not just the slot called, so a call that disturbs another
// slot is caught at once. A level equal to the capacity is allowed.
void CheckFifos() {
    for (int32_t slot = 0; slot < ORBENTIX_SLOT_COUNT; ++slot) {
        acquisition::TAcquisitionSlot& acq = *acquisition::AcquisitionAt(slot);
        for (acquisition::TStreamFifo* fifo : {&acq.AdFifo, &acq.CtFifo}) {
            const int32_t level = acquisition::FifoLevel(fifo);
            if (level < 0 || level > fifo->Capacity) {
                std::fprintf(stderr, "slot %d: FIFO level %d beyond its capacity %d\n", slot, level, fifo->Capacity);
                std::abort();
            }
        }
    }
}

// Shared by the initializer, which installs it, and the runs, which move it on. It is kept across
// inputs.
std::shared_ptr<platform::ManualClock> fuzzClock;

}  // namespace

// libFuzzer calls this once, before the first input, so the directory variables are set before a
// run makes its first library call. Values already in the environment are overwritten.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto dir = std::filesystem::temp_directory_path() / "orbentix-level1-fuzz";
    std::filesystem::create_directories(dir);
    setenv("ORBENTIX_DATA_DIR", dir.c_str(), 1);
    setenv("ORBENTIX_CONFIG_DIR", dir.c_str(), 1);
    fuzzClock = std::make_shared<platform::ManualClock>();
    platform::InstallClock(fuzzClock);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Input in(data, size);
    static constexpr int types[] = {6, 17, 15, 7, 1, 3, 9, 12, 16, 4, 18};
    const uint8_t pick = in.Byte();
    // Both types come from the one byte: 0x21 is 33, so 33 % 11 = 0 gives type 6 and 33 / 16 = 2
    // gives type 15.
    auto simulator = sim::SimDriver::WithCards({types[pick % std::size(types)], types[(pick / 16) % std::size(types)]});
    // Without this reset an input could behave differently depending on the cards and streams that
    // earlier inputs left behind.
    library::ResetLibraryState();
    platform::InstallDeviceSystem(simulator);

    // Even at 32 words a frame, the largest count of 2047 needs 65504 words, which still fits in
    // these 65536.
    std::vector<uint16_t> words(1 << 16);
    // The cap bounds the work of one input, however long it is.
    for (int calls = 0; in.More() && calls < 64; ++calls) {
        const uint8_t op = in.Byte();
        const int32_t slot = in.Slot();
        // Remainders 0 to 24 have cases of their own, so only 25 reaches the default. The slot
        // byte is consumed for every operation, also for those that ignore it.
        switch (op % 26) {
            case 0: OpenCard(slot); break;
            case 1: CloseCard(slot); break;
            case 2: {
                uint32_t value = 0;
                Status("ReadRegister", ReadRegister(slot, in.Byte(), &value));
                break;
            }
            case 3: Status("WriteRegister", WriteRegister(slot, in.Byte(), in.Word())); break;
            case 4: {
                uint32_t value = 0;
                const uint32_t channel = in.Byte();
                // The signed casts make negative arguments reachable: byte 0xFF becomes -1.
                const int32_t gain = static_cast<int8_t>(in.Byte()), range = static_cast<int8_t>(in.Byte());
                Status("ConvertAnalogSingle", ConvertAnalogSingle(slot, channel, gain, range, 0, in.Byte() % 8, &value));
                break;
            }
            case 5: Status("ClearAcquisition", ClearAcquisition(slot)); break;
            case 6: {
                const int32_t channel = static_cast<int8_t>(in.Byte()), gain = static_cast<int8_t>(in.Byte());
                Status("AddScanChannel", AddScanChannel(slot, channel, gain, in.Byte() % 3));
                break;
            }
            case 7: Status("AddCounterChannel", AddCounterChannel(slot, static_cast<int8_t>(in.Byte()))); break;
            case 8: Status("AddTTLStreamLine", AddTTLStreamLine(slot, static_cast<int8_t>(in.Byte()))); break;
            case 9: SetSampleRate(slot, in.Rate()); break;
            case 10: Status("PrepareAcquisition", PrepareAcquisition(slot)); break;
            case 11: Status("StartAcquisition", StartAcquisition(slot)); break;
            case 12: Status("StopAcquisition", StopAcquisition(slot)); break;
            case 13: {
                static constexpr uint32_t kinds[] = {ORBENTIX_STREAM_AD, ORBENTIX_STREAM_COUNTERS, ORBENTIX_STREAM_TTL_LINE(0),
                                                     ORBENTIX_STREAM_TTL_LINE(47), ORBENTIX_STREAM_AD_FREE, 7};
                Level("GetStreamLevel", GetStreamLevel(slot, kinds[in.Byte() % std::size(kinds)]));
                break;
            }
            case 14: {
                static constexpr uint32_t kinds[] = {ORBENTIX_STREAM_AD, ORBENTIX_STREAM_COUNTERS, ORBENTIX_STREAM_TTL_LINE(3), 99};
                const uint32_t kind = kinds[in.Byte() % std::size(kinds)];
                // The remainder keeps its sign, so counts run from -2047 to 2047 and negative ones
                // are tried as well.
                const int32_t count = static_cast<int16_t>(in.Byte() | in.Byte() << 8) % 2048;
                // Room for the largest frame part asked: 16 channels (or counters as two words).
                Status("GetDataStream", GetDataStream(slot, kind, count, in.Byte() % 8 == 0 ? nullptr : words.data()));
                break;
            }
            case 15: Status("SetAnalogOutput", SetAnalogOutput(slot, static_cast<int8_t>(in.Byte()), in.Word())); break;
            case 16: {
                uint8_t bytes[64] = {};
                // From 0 to 64, so the count never exceeds the buffer.
                int32_t count = in.Byte() % 65;
                if (in.Byte() % 2 == 0) {
                    Status("VuartWrite", VuartWrite(slot, in.Byte() % 3, bytes, &count));
                } else {
                    Status("VuartRead", VuartRead(slot, in.Byte() % 3, bytes, &count));
                }
                break;
            }
            case 17: {
                uint32_t baud = in.Word();
                Status("VuartEnable", VuartEnable(slot, in.Byte() % 3));
                Status("VuartSetBaudRate", VuartSetBaudRate(slot, in.Byte() % 3, &baud));
                break;
            }
            case 18: Status(in.Byte() % 2 ? "SaveCalibration" : "LoadCalibration",
                            in.Byte() % 2 ? SaveCalibration(slot) : LoadCalibration(slot));
                break;
            case 19: {
                // Counts the simulator's cards, not the library's slots. A card can be pulled
                // while a slot holds it open, so later calls meet a missing device under either of
                // two error codes.
                const int device = in.Byte() % 2;
                if (in.Byte() % 2 == 0) {
                    simulator->Unplug(device, in.Byte() % 2 ? platform::error::DeviceNotConnected
                                                            : platform::error::FileNotFound);
                } else {
                    simulator->Replug(device);
                }
                break;
            }
            case 20: Status("SetTTLLineDirection", SetTTLLineDirection(slot, static_cast<int8_t>(in.Byte()), in.Byte() % 3));
                break;
            case 21: {
                TCardDescriptor card;
                TBoardInfo board;
                GetCardInfo(slot, &card);
                Status("GetBoardInfo", GetBoardInfo(slot, &board));
                break;
            }
            case 22: Status("SetAdcSclkDelay", SetAdcSclkDelay(slot, static_cast<int32_t>(in.Word()))); break;
            case 23: {
                uint8_t bytes[8];
                // Addresses run up to 0x200F, just past an 8 KiB EEPROM, so a write can straddle
                // its end, as 8 bytes at 0x1FFC do. The count stops at the buffer's 8 bytes.
                const uint32_t address = in.Word() % 0x2010, count = in.Byte() % 9;
                for (uint8_t& b : bytes) b = in.Byte();
                Status("WriteEepromBytes", WriteEepromBytes(slot, address, bytes, count));
                break;
            }
            case 24: {
                uint32_t base = 0;
                int32_t entry = 0;
                Status("GetCalibrationLayout", GetCalibrationLayout(slot, &base, &entry));
                Status("WritePcm4220Setting", WritePcm4220Setting(slot, in.Byte() % 3, in.Word()));
                break;
            }
            // Moves the clock on by 0 to 255 ms without any real waiting.
            default: fuzzClock->AdvanceMicros(int64_t{in.Byte()} * 1000); break;  // let a stream run
        }
        CheckFifos();
    }
    // The library is reset while the simulator is still installed, so whatever the reset asks of
    // the device system still finds it.
    library::ResetLibraryState();
    platform::InstallDeviceSystem(nullptr);
    return 0;
}
