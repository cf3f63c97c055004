// Records a second of a simulated type-6 card's test pattern (A/D scans, counters, one TTL
// line) through the level-1 header into an HDF5 file, as the window would:
//   record_test_pattern FILE
// Exit 0 when the recording is complete; the file is then read back by test_recorded_pattern.py.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "level1/level1.h"
#include "recording/recorder.h"

namespace {

using orbentix::recording::TRecorder;
using orbentix::recording::TRecordingInfo;

constexpr int32_t Slot = 0;
constexpr int32_t TtlLine = 3;
const std::vector<int32_t> Channels = {0, 5, 6, 11};

int Fail(const std::string& what) {
    std::fprintf(stderr, "record_test_pattern: %s\n", what.c_str());
    return 1;
}

std::string ShortString(const uint8_t* field) { return {reinterpret_cast<const char*>(field + 1), field[0]}; }

// What is stored of a stream kind, `wordsPerUnit` words a unit, handed to `push`; false when
// the stream failed.
template <typename Push>
bool Drain(uint32_t kind, int32_t wordsPerUnit, std::vector<uint16_t>& buffer, Push push) {
    const int32_t level = GetStreamLevel(Slot, kind);
    if (level < 0) return false;
    const int32_t units = std::min(level, static_cast<int32_t>(buffer.size()) / wordsPerUnit);
    if (units == 0) return true;
    if (GetDataStream(Slot, kind, units, buffer.data()) != ORBENTIX_OK) return false;
    push(buffer.data(), units);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return Fail("usage: record_test_pattern FILE");
    if (UseSimulatedCards("6") != 1 || OpenCard(Slot) != ORBENTIX_DONE) return Fail("no simulated card");
    if (SetSimulatedTestPattern(Slot, true) != ORBENTIX_OK) return Fail("no test pattern");

    ClearAcquisition(Slot);
    if (AddTTLStreamLine(Slot, TtlLine) != ORBENTIX_OK) return Fail("TTL line");
    for (const int32_t counter : {0, 1})
        if (AddCounterChannel(Slot, counter) != ORBENTIX_OK) return Fail("counter");
    for (const int32_t channel : Channels)
        if (AddScanChannel(Slot, channel, 0, 1) != ORBENTIX_OK) return Fail("channel");
    const double rateAsked = 10000;
    const int32_t rate = SetSampleRate(Slot, rateAsked);
    if (rate <= 0) return Fail("rate");

    TCardDescriptor card{};
    GetCardInfo(Slot, &card);
    TBoardInfo board{};
    GetBoardInfo(Slot, &board);
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    if (board.HasCalibrationData) GetLsbCorrection(Slot, corrections);
    TRecordingInfo info;
    info.CardName = ShortString(card.CardName);
    info.Serial = ShortString(card.SerialNumber);
    info.CardType = board.CardType;
    info.Firmware = std::to_string(board.FirmwareVersion >> 16) + "." + std::to_string(board.FirmwareVersion >> 8 & 0xFF) +
                    "." + std::to_string(board.FirmwareVersion & 0xFF);
    info.RateAsked = rateAsked;
    info.RateEffective = rate;
    for (const int32_t channel : Channels) {
        orbentix::recording::TChannelScale scale;
        scale.Channel = channel;
        scale.LsbCorrection = corrections[channel];
        info.Channels.push_back(scale);
    }
    info.Counters = 2;
    info.TtlLines = {TtlLine};
    info.ProgramVersion = "record_test_pattern";

    auto [recorder, error] = TRecorder::Start(argv[1], orbentix::recording::TFormat::Hdf5, info);
    if (!recorder) return Fail(error);
    if (PrepareAcquisition(Slot) != ORBENTIX_OK || StartAcquisition(Slot) != ORBENTIX_OK) return Fail("start");

    std::vector<uint16_t> buffer(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    bool flowing = true;
    while (flowing && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        flowing = Drain(ORBENTIX_STREAM_AD, static_cast<int32_t>(Channels.size()), buffer,
                        [&](const uint16_t* words, int32_t scans) { recorder->PushAD(words, scans); }) &&
                  Drain(ORBENTIX_STREAM_COUNTERS, 4, buffer,
                        [&](const uint16_t* words, int32_t scans) { recorder->PushCounters(words, scans); }) &&
                  Drain(ORBENTIX_STREAM_TTL_LINE(TtlLine), 1, buffer,
                        [&](const uint16_t* words, int32_t samples) { recorder->PushTtl(TtlLine, words, samples); });
    }
    StopAcquisition(Slot);
    recorder->Finish(flowing ? "stop" : "stream break");
    CloseCard(Slot);
    if (!recorder->Complete()) return Fail("incomplete: " + recorder->Error());
    std::printf("%lld scans\n", static_cast<long long>(recorder->ScansWritten(orbentix::recording::TStreamKind::AD)));
    return 0;
}
