// Records two seconds of a simulated card's test pattern through the level-1 header, as the
// window would, then reads the file back:
//   record_test_pattern TYPE FORMAT FILE     TYPE 6 (16-bit) or 15 (24-bit), FORMAT hdf5 or csv
// Every scan must be in the file and in order (the pattern's sample index goes on without a gap,
// the channel field matches the column), its volts those of units/volts.h for its code, the
// facts present at both ends. Exit 0 then; else 1 and one line saying what differs. The file
// stays for test_recorded_pattern.py to read with h5py and Python's csv module.

#include <H5Cpp.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "level1/level1.h"
#include "recording/recorder.h"

namespace {

using orbentix::recording::TRecorder;
using orbentix::recording::TRecordingInfo;
using orbentix::recording::TStreamKind;
using orbentix::units::TChannelScale;

constexpr int32_t Slot = 0;
// CheckScanCount asks for more than 1.5 seconds' worth of scans, so a shorter duration needs a
// lower bound there.
constexpr auto Duration = std::chrono::seconds(2);
// CheckHdf5 reads the counter values as pairs, 2 * row and 2 * row + 1, and so relies on exactly
// two entries here.
const std::vector<int32_t> Counters = {0, 1};

// The setup for one card type. main picks the entry whose Type matches the first argument, and
// Record configures the card from it; the order of Channels becomes the column order of the file.
struct TCardRun {
    int32_t Type;
    std::vector<int32_t> Channels;
    double Rate;
    std::vector<int32_t> TtlLines;  // the 24-bit card streams none
};
// On the 16-bit card the channel numbers differ from the column numbers after the first column, so
// a file that mixed up the two would fail the channel checks.
const TCardRun Runs[] = {
    {6, {0, 5, 6, 11}, 10000, {3}},
    {15, {0, 1, 2, 3}, 48000, {}},
};

// Thrown with the one line the program exits with.
struct TMismatch {
    std::string What;
};
[[noreturn]] void Mismatch(const std::string& what) { throw TMismatch{what}; }
// The text in `what` is built before the call even when the check holds, so whatever it reads must
// be valid in both cases.
void Expect(bool holds, const std::string& what) {
    if (!holds) Mismatch(what);
}

// A length-prefixed text as the window shows it: the card cuts trailing blanks with a NUL and
// leaves the length as it was.
std::string ShortString(const uint8_t* field, std::size_t size) {
    // Byte 0 is the length and the text starts at byte 1. A length of 20 over "ABC" and a NUL
    // gives "ABC"; the bound of size - 1 keeps a too large length byte from reading past the
    // field.
    const char* text = reinterpret_cast<const char*>(field + 1);
    return {text, strnlen(text, std::min<std::size_t>(field[0], size - 1))};
}

// ---- Recording ------------------------------------------------------------------------------

struct TRecorded {
    // What Record hands to the checks: the facts given to the recorder and the number of units
    // pushed per stream, which the file's own counts and sizes must equal.
    TRecordingInfo Info;
    int64_t ScansAD = 0;  // handed to the recorder
    int64_t ScansCounters = 0;
    // Summed over all TTL lines, while CheckHdf5 compares it with the size of each single line's
    // dataset. The two agree as long as a run streams at most one line.
    int64_t SamplesTtl = 0;
};

// What is stored of a stream kind, `wordsPerUnit` words a unit, handed to `push`; false when
// the stream failed.
template <typename Push>
bool Drain(uint32_t kind, int32_t wordsPerUnit, std::vector<uint16_t>& buffer, int64_t& units, Push push) {
    const int32_t level = GetStreamLevel(Slot, kind);
    if (level < 0) return false;
    // Only whole units are fetched. The 65536 words of Record's buffer hold at most 8192 scans of
    // 8 words (four 24-bit channels); a higher level leaves the rest for a later call.
    const int32_t count = std::min(level, static_cast<int32_t>(buffer.size()) / wordsPerUnit);
    // An empty stream is no failure; `push` is not called for it.
    if (count == 0) return true;
    if (GetDataStream(Slot, kind, count, buffer.data()) != ORBENTIX_OK) return false;
    push(buffer.data(), count);
    // Counted as handed over whatever `push` makes of them, so units the recorder loses show up
    // later as a difference between this count and the file's.
    units += count;
    return true;
}

// Sets up a simulated card, streams it into a recorder for Duration, and returns what the file
// should now hold. Any step that fails throws TMismatch, which main turns into the exit line.
TRecorded Record(const TCardRun& run, orbentix::recording::TFormat format, const std::string& path) {
    char types[8];
    std::snprintf(types, sizeof types, "%d", run.Type);
    // One type is listed, so exactly one card must appear; OpenCard is not tried otherwise.
    Expect(UseSimulatedCards(types) == 1 && OpenCard(Slot) == ORBENTIX_DONE, "no simulated card");
    Expect(SetSimulatedTestPattern(Slot, true) == ORBENTIX_OK, "no test pattern");

    ClearAcquisition(Slot);
    for (const int32_t line : run.TtlLines) Expect(AddTTLStreamLine(Slot, line) == ORBENTIX_OK, "TTL line");
    for (const int32_t counter : Counters) Expect(AddCounterChannel(Slot, counter) == ORBENTIX_OK, "counter");
    // The order of these calls sets the columns. info.Channels is filled from the same list
    // further down, and CheckCodes expects column c to hold its c-th channel.
    for (const int32_t channel : run.Channels) Expect(AddScanChannel(Slot, channel, 0, 1) == ORBENTIX_OK, "channel");
    Expect(SetSampleRate(Slot, run.Rate) > 0, "rate");

    TCardDescriptor card{};
    GetCardInfo(Slot, &card);
    TBoardInfo board{};
    GetBoardInfo(Slot, &board);
    // Stays all zero when the board has no calibration data; each channel's scale then carries a
    // correction of 0.
    float corrections[ORBENTIX_LSB_CORRECTIONS] = {};
    if (board.HasCalibrationData) GetLsbCorrection(Slot, corrections);
    TRecorded recorded;
    TRecordingInfo& info = recorded.Info;
    info.CardName = ShortString(card.CardName, sizeof card.CardName);
    info.Serial = ShortString(card.SerialNumber, sizeof card.SerialNumber);
    info.CardType = board.CardType;
    // One byte per part, highest first: 0x010203 becomes "1.2.3". The shift binds tighter than the
    // mask, so no parentheses are needed.
    info.Firmware = std::to_string(board.FirmwareVersion >> 16 & 0xFF) + "." +
                    std::to_string(board.FirmwareVersion >> 8 & 0xFF) + "." + std::to_string(board.FirmwareVersion & 0xFF);
    info.RateAsked = run.Rate;
    // The rate the card really runs at may differ from the one asked for. The CSV row times and
    // the least number of scans are both worked out from this one.
    Expect(GetEffectiveSampleRate(Slot, &info.RateEffective) == ORBENTIX_OK, "effective rate");
    for (const int32_t channel : run.Channels) {
        // The fields not set here keep the defaults of TChannelScale. CheckFacts compares them
        // with the file as well, and ExpectedVolts uses the same scale.
        TChannelScale scale;
        scale.Channel = channel;
        scale.LsbCorrection = corrections[channel];
        info.Channels.push_back(scale);
    }
    info.Is24BitCard = board.Is24BitCard;
    // The width decides the words per scan, the layout of the pattern and the volts formula, so a
    // wrong one would make all later checks misleading.
    Expect(info.Is24BitCard == (run.Type == 15), "the card's width is not its type's");
    info.Counters = static_cast<int32_t>(Counters.size());
    info.TtlLines = run.TtlLines;
    info.ProgramVersion = "record_test_pattern";

    // The recorder is started before the acquisition, so it is ready for the first scan. When it
    // is null, `error` holds the reason.
    auto [recorder, error] = TRecorder::Start(path, format, info);
    Expect(recorder != nullptr, error);
    Expect(PrepareAcquisition(Slot) == ORBENTIX_OK && StartAcquisition(Slot) == ORBENTIX_OK, "start");

    // A 24-bit code takes two words and a 16-bit code one: four channels make 8 or 4 words a scan.
    const int32_t wordsPerScan = static_cast<int32_t>(run.Channels.size()) * (info.Is24BitCard ? 2 : 1);
    // One buffer serves all streams in turn. The next Drain overwrites it, so the pushed words are
    // valid only during the push call.
    std::vector<uint16_t> buffer(64 * 1024);
    const auto end = std::chrono::steady_clock::now() + Duration;
    bool flowing = true;
    while (flowing && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The streams are drained one after another while the card runs, so they may end at
        // slightly different places; CheckHdf5 allows for that when it compares TTL samples with
        // counters. The first failure skips the remaining streams and ends the loop.
        flowing = Drain(ORBENTIX_STREAM_AD, wordsPerScan, buffer, recorded.ScansAD,
                        [&](const uint16_t* words, int32_t scans) { recorder->PushAD(words, scans); }) &&
                  Drain(ORBENTIX_STREAM_COUNTERS, 2 * info.Counters, buffer, recorded.ScansCounters,
                        [&](const uint16_t* words, int32_t scans) { recorder->PushCounters(words, scans); });
        for (const int32_t line : run.TtlLines) {
            flowing = flowing && Drain(ORBENTIX_STREAM_TTL_LINE(line), 1, buffer, recorded.SamplesTtl,
                                       [&](const uint16_t* words, int32_t samples) { recorder->PushTtl(line, words, samples); });
        }
    }
    StopAcquisition(Slot);
    // Finishing and closing come before the checks, since those throw: a broken stream still gets
    // its file finished with the reason in it. Complete and ScansWritten are asked only after
    // Finish.
    recorder->Finish(flowing ? "stop" : "stream break");
    CloseCard(Slot);
    Expect(flowing, "the stream broke");
    Expect(recorder->Complete(), "incomplete: " + recorder->Error());
    Expect(recorder->ScansWritten(TStreamKind::AD) == recorded.ScansAD, "the recorder counts other A/D scans than pushed");
    return recorded;
}

// ---- Reading back ---------------------------------------------------------------------------

// A file's facts by name, whatever their form: HDF5 attributes or "# name: value" lines.
class TFacts {
public:
    virtual ~TFacts() = default;
    virtual bool Has(const std::string& name) const = 0;
    virtual std::string Text(const std::string& name) const = 0;
    virtual std::vector<double> Numbers(const std::string& name) const = 0;
    virtual bool Flag(const std::string& name) const = 0;
    // A list of none or several values is a mismatch; its first value is not taken silently.
    double Number(const std::string& name) const {
        const auto values = Numbers(name);
        Expect(values.size() == 1, "fact " + name + " is not one number");
        return values[0];
    }
};

// The pattern's fields of a code: 16-bit channel << 12 | index (12 bits), 24-bit channel << 16
// | index (16 bits).
struct TPattern {
    bool Wide;
    int Shift() const { return Wide ? 16 : 12; }
    // The largest index: 4095 for 16-bit codes, 65535 for 24-bit ones.
    uint32_t IndexMask() const { return (1u << Shift()) - 1; }
    // The index wraps within its field and cannot spill into the channel: channel 5 with index
    // 4097 on the 16-bit card gives 5 << 12 | 1 = 20481.
    uint32_t Code(int32_t channel, uint32_t index) const {
        return static_cast<uint32_t>(channel) << Shift() | (index & IndexMask());
    }
};

// Volts as the recorder stores them (single precision).
float ExpectedVolts(uint32_t code, const TChannelScale& scale, bool wide) {
    // The cast to float lets callers compare with ==. Left in double precision, most values would
    // differ from the stored ones in their last digits.
    return static_cast<float>(wide ? orbentix::units::Code24ToChannelVolts(code, scale)
                                   : orbentix::units::CodeToVolts(code, scale));
}

// Both count from zero, and the column is the position in the scan, not the channel number.
std::string Where(std::size_t scan, std::size_t column) {
    return "scan " + std::to_string(scan) + " column " + std::to_string(column);
}

// The codes of every scan (row after row) follow the pattern without a gap.
void CheckCodes(const std::vector<uint32_t>& codes, const TRecordingInfo& info) {
    const TPattern pattern{info.Is24BitCard};
    // With n columns, value i sits in scan i / n and column i % n, and the value n places earlier
    // is the same channel's previous one.
    const std::size_t n = info.Channels.size();
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const std::size_t c = i % n;
        // The whole upper part is compared, so a stray bit above the channel field fails too. For
        // 16-bit codes 20481 >> 12 is 5.
        Expect(codes[i] >> pattern.Shift() == static_cast<uint32_t>(info.Channels[c].Channel),
               Where(i / n, c) + ": code " + std::to_string(codes[i]) + " is of another channel");
        // The first scan has no predecessor, so the pattern may start at any index. After that,
        // masking both sides lets 4095 be followed by 0 on the 16-bit card.
        if (i >= n) {
            Expect((codes[i] & pattern.IndexMask()) == ((codes[i - n] + 1) & pattern.IndexMask()),
                   Where(i / n, c) + ": the sample index jumps from " + std::to_string(codes[i - n] & pattern.IndexMask()) +
                       " to " + std::to_string(codes[i] & pattern.IndexMask()));
        }
    }
}

// The file must hold exactly what was pushed, and enough of it: at an effective 10000 Hz more than
// 15000 scans, of about 20000 in two seconds. The second check catches a stream that hardly ran,
// where both counts would agree.
void CheckScanCount(int64_t rows, const TRecorded& recorded) {
    Expect(rows == recorded.ScansAD, std::to_string(rows) + " scans in the file, " + std::to_string(recorded.ScansAD) +
                                         " recorded");
    // Two seconds less the start and the last fetch.
    Expect(static_cast<double>(rows) > 1.5 * recorded.Info.RateEffective, "only " + std::to_string(rows) + " scans");
}

// Checks the facts of either format through TFacts. Presence comes first, so that a missing fact
// is reported by its name; after that the values are compared with what Record gave the recorder.
void CheckFacts(const TFacts& facts, const TRecorded& recorded, bool hdf5) {
    const TRecordingInfo& info = recorded.Info;
    for (const char* name : {"card_name", "serial", "card_type", "firmware", "rate_asked_hz", "rate_effective_hz",
                             "ad_code_bits", "channels", "gains", "ranges", "modes", "lsb_volts", "lsb_corrections",
                             "offsets", "scales", "min_volts", "max_volts", "counters", "ttl_lines", "start_time_utc",
                             "program_version", "end_reason", "scans_ad", "scans_lost", "frames_dropped", "complete"})
        Expect(facts.Has(name), std::string("no fact ") + name);
    // A CSV file holds the A/D scans only and says which streams it does not hold.
    for (const char* name : {"scans_counters", "samples_ttl"}) Expect(facts.Has(name) == hdf5, std::string("fact ") + name);
    Expect(facts.Has("not_held") == !hdf5, "not_held");
    // Two empty names would be equal, so an empty one is refused separately.
    Expect(facts.Text("card_name") == info.CardName && !info.CardName.empty(), "card_name " + facts.Text("card_name"));
    Expect(facts.Text("serial") == info.Serial && !info.Serial.empty(), "serial " + facts.Text("serial"));
    Expect(facts.Text("firmware") == info.Firmware, "firmware " + facts.Text("firmware"));
    Expect(facts.Number("card_type") == info.CardType, "card_type");
    Expect(facts.Number("rate_asked_hz") == info.RateAsked, "rate_asked_hz");
    Expect(facts.Number("rate_effective_hz") == info.RateEffective, "rate_effective_hz");
    Expect(facts.Number("ad_code_bits") == (info.Is24BitCard ? 24 : 16), "ad_code_bits");
    // Takes a pointer to a member of TChannelScale, so one check serves fields of different types.
    // The vectors compare equal only with the same length and the same column order.
    const auto perChannel = [&](const char* name, auto field) {
        std::vector<double> expected;
        for (const TChannelScale& channel : info.Channels) expected.push_back(static_cast<double>(channel.*field));
        Expect(facts.Numbers(name) == expected, std::string(name) + " differ from the channels recorded");
    };
    perChannel("channels", &TChannelScale::Channel);
    perChannel("gains", &TChannelScale::Gain);
    perChannel("ranges", &TChannelScale::Range);
    perChannel("modes", &TChannelScale::Mode);
    perChannel("lsb_volts", &TChannelScale::LsbVolts);
    perChannel("lsb_corrections", &TChannelScale::LsbCorrection);
    perChannel("offsets", &TChannelScale::Offset);
    perChannel("scales", &TChannelScale::Scale);
    perChannel("min_volts", &TChannelScale::MinVoltage);
    perChannel("max_volts", &TChannelScale::MaxVoltage);
    Expect(facts.Number("counters") == info.Counters, "counters");
    Expect(facts.Numbers("ttl_lines") == std::vector<double>(info.TtlLines.begin(), info.TtlLines.end()), "ttl_lines");
    // Only the length and the final Z are checked; 20 characters fit the form
    // YYYY-MM-DDThh:mm:ssZ.
    Expect(facts.Text("start_time_utc").size() == 20 && facts.Text("start_time_utc").ends_with('Z'),
           "start_time_utc " + facts.Text("start_time_utc"));
    Expect(facts.Text("program_version") == info.ProgramVersion, "program_version");
    // The reason Record passes to Finish after an unbroken run.
    Expect(facts.Text("end_reason") == "stop", "end_reason " + facts.Text("end_reason"));
    Expect(facts.Number("scans_ad") == static_cast<double>(recorded.ScansAD), "scans_ad");
    // CSV holds the A/D scans only and says so.
    if (hdf5) {
        Expect(facts.Number("scans_counters") == static_cast<double>(recorded.ScansCounters), "scans_counters");
        Expect(facts.Number("samples_ttl") == static_cast<double>(recorded.SamplesTtl), "samples_ttl");
    }
    // A single lost scan fails the run. For frames_dropped only its presence is checked.
    Expect(facts.Number("scans_lost") == 0, "scans_lost");
    Expect(facts.Flag("complete"), "complete is false");
}

// HDF5, through the C++ API.
class THdf5Facts final : public TFacts {
public:
    explicit THdf5Facts(const H5::H5File& file) : file_(file) {}
    bool Has(const std::string& name) const override { return file_.attrExists(name); }
    std::string Text(const std::string& name) const override {
        const H5::Attribute attribute = file_.openAttribute(name);
        // The type is checked before reading, so a fact stored in another form gives a mismatch
        // that names it.
        Expect(attribute.getTypeClass() == H5T_STRING, "fact " + name + " is not a text");
        std::string text;
        attribute.read(attribute.getStrType(), text);
        return text;
    }
    std::vector<double> Numbers(const std::string& name) const override {
        const H5::Attribute attribute = file_.openAttribute(name);
        const H5T_class_t kind = attribute.getTypeClass();
        Expect(kind == H5T_INTEGER || kind == H5T_FLOAT, "fact " + name + " is not a number");
        std::vector<double> values(static_cast<std::size_t>(attribute.getSpace().getSimpleExtentNpoints()));
        // HDF5 converts integers and floats alike to double while reading. An empty list, such as
        // ttl_lines of the 24-bit card, has nothing to read and is returned empty.
        if (!values.empty()) attribute.read(H5::PredType::NATIVE_DOUBLE, values.data());
        return values;
    }
    bool Flag(const std::string& name) const override {
        const H5::Attribute attribute = file_.openAttribute(name);
        Expect(attribute.getTypeClass() == H5T_ENUM, "fact " + name + " is not a flag");
        // An enum converts to nothing else: read in its own type.
        int8_t flag = -1;
        // The read writes one value of the enum's stored size into `flag`, so the enum has to be
        // one byte wide.
        attribute.read(attribute.getEnumType(), &flag);
        Expect(flag == 0 || flag == 1, "fact " + name + " is neither false nor true");
        return flag == 1;
    }

private:
    // Not owned: the file must stay open for as long as the facts are used.
    const H5::H5File& file_;
};

// A dataset's values as uint32 or float (row after row), its shape and stored value size.
template <typename T>
std::vector<T> ReadDataset(const H5::H5File& file, const std::string& name, const H5::PredType& memoryType,
                           std::vector<hsize_t>& shape, std::size_t& storedSize) {
    Expect(file.nameExists(name), "no dataset " + name);
    const H5::DataSet dataset = file.openDataSet(name);
    const H5::DataSpace space = dataset.getSpace();
    // The shape needs one entry per dimension before getSimpleExtentDims writes into it.
    shape.assign(static_cast<std::size_t>(space.getSimpleExtentNdims()), 0);
    space.getSimpleExtentDims(shape.data());
    // The size in the file, not in memory: 2 for a 16-bit code even though it is read into a
    // uint32.
    storedSize = dataset.getDataType().getSize();
    std::vector<T> values(static_cast<std::size_t>(space.getSimpleExtentNpoints()));
    // HDF5 converts from the stored type to memoryType, which must describe T, since the values
    // are written straight into the vector.
    if (!values.empty()) dataset.read(values.data(), memoryType);
    return values;
}

// Reads the datasets back in an order where each check leans on the one before: the codes against
// the pattern, the volts against the codes, the counters against themselves, the TTL samples
// against the counters.
void CheckHdf5(const std::string& path, const TRecorded& recorded) {
    const TRecordingInfo& info = recorded.Info;
    const std::size_t channels = info.Channels.size();
    H5::H5File file(path, H5F_ACC_RDONLY);
    CheckFacts(THdf5Facts(file), recorded, true);

    std::vector<hsize_t> shape;
    std::size_t size = 0;
    const auto codes = ReadDataset<uint32_t>(file, "/ad/codes", H5::PredType::NATIVE_UINT32, shape, size);
    Expect(shape.size() == 2 && shape[1] == channels, "/ad/codes has not a column per channel");
    Expect(size == (info.Is24BitCard ? 4u : 2u), "/ad/codes stores " + std::to_string(size) + " bytes a code");
    CheckScanCount(static_cast<int64_t>(shape[0]), recorded);
    CheckCodes(codes, info);

    // This read replaces `shape` and `size`, so the checks on the codes' shape have to be done by
    // now.
    const auto volts = ReadDataset<float>(file, "/ad/volts", H5::PredType::NATIVE_FLOAT, shape, size);
    // An equal number of values also keeps codes[i] in range in the loop below.
    Expect(shape.size() == 2 && shape[0] * shape[1] == codes.size() && size == 4, "/ad/volts is not a float per code");
    for (std::size_t i = 0; i < volts.size(); ++i) {
        const float expected = ExpectedVolts(codes[i], info.Channels[i % channels], info.Is24BitCard);
        Expect(volts[i] == expected, Where(i / channels, i % channels) + ": " + std::to_string(volts[i]) +
                                         " V for code " + std::to_string(codes[i]) + ", " + std::to_string(expected) +
                                         " V expected");
    }

    // Both counters count frames: on by one a scan, equal to each other.
    const auto counters = ReadDataset<uint32_t>(file, "/counters", H5::PredType::NATIVE_UINT32, shape, size);
    // Exactly two columns make the 2 * row indexing below valid.
    Expect(shape.size() == 2 && shape[1] == Counters.size(), "/counters has not a column per counter");
    Expect(static_cast<int64_t>(shape[0]) == recorded.ScansCounters && shape[0] > 0, "/counters misses scans");
    for (std::size_t row = 0; row < shape[0]; ++row) {
        Expect(counters[2 * row + 1] == counters[2 * row], "counter scan " + std::to_string(row) + ": the counters differ");
        if (row > 0)
            Expect(counters[2 * row] == counters[2 * row - 2] + 1, "counter scan " + std::to_string(row) + " is not the next frame");
    }
    // TTL line L carries bit L of the frame index.
    for (const int32_t line : info.TtlLines) {
        const std::string name = "/ttl/line_" + std::to_string(line);
        const auto ttl = ReadDataset<uint32_t>(file, name, H5::PredType::NATIVE_UINT32, shape, size);
        Expect(static_cast<int64_t>(ttl.size()) == recorded.SamplesTtl && !ttl.empty(), name + " misses samples");
        for (std::size_t i = 0; i < std::min(ttl.size(), counters.size() / 2); ++i)
            Expect(ttl[i] == (counters[2 * i] >> line & 1), name + " sample " + std::to_string(i) + " is not the frame's bit");
    }
}

// CSV: facts, a header, then the time and each channel's volts per scan.
class TCsvFacts final : public TFacts {
public:
    bool Has(const std::string& name) const override { return lines_.contains(name); }
    std::string Text(const std::string& name) const override {
        const auto found = lines_.find(name);
        Expect(found != lines_.end(), "no fact " + name);
        return found->second;
    }
    std::vector<double> Numbers(const std::string& name) const override {
        std::vector<double> values;
        std::istringstream fields(Text(name));
        // An empty text yields no fields and so an empty list, which is what ttl_lines must be for
        // a card without TTL lines.
        for (std::string field; std::getline(fields, field, ',');) values.push_back(Parse<double>(field, name));
        return values;
    }
    bool Flag(const std::string& name) const override {
        const std::string text = Text(name);
        Expect(text == "true" || text == "false", "fact " + name + " is " + text);
        return text == "true";
    }
    void Add(const std::string& line) {
        // The first ": " separates name and value, so a value may contain another one.
        const auto colon = line.find(": ");
        Expect(colon != std::string::npos, "fact line without a value: " + line);
        // Skips the leading "# ": from "# counters: 2" come the name "counters" and the value "2".
        // A repeated name keeps its last value.
        lines_[line.substr(2, colon - 2)] = line.substr(colon + 2);
    }

    // The whole text must be a number: "1.5V" or a leading blank is refused. Floats are parsed
    // directly as float, because the volts are compared with ==.
    template <typename T>
    static T Parse(const std::string& text, const std::string& where) {
        T value{};
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        Expect(error == std::errc() && end == text.data() + text.size(), where + ": not a number: " + text);
        return value;
    }

private:
    std::map<std::string, std::string> lines_;
};

void CheckCsv(const std::string& path, const TRecorded& recorded) {
    const TRecordingInfo& info = recorded.Info;
    const std::size_t channels = info.Channels.size();
    std::ifstream in(path);
    Expect(in.good(), "cannot read " + path);
    TCsvFacts facts;
    std::string header;
    std::vector<double> times;
    std::vector<float> volts;  // row after row
    for (std::string line; std::getline(in, line);) {
        // A fact is known by the start of its line alone, so facts may stand before or after the
        // rows. The first other line is the header, and what follows it are rows.
        if (line.starts_with("# ")) {
            facts.Add(line);
        } else if (header.empty()) {
            header = line;
        } else {
            std::istringstream fields(line);
            std::string field;
            std::getline(fields, field, ',');
            times.push_back(TCsvFacts::Parse<double>(field, "row " + std::to_string(times.size())));
            std::size_t values = 0;
            for (; std::getline(fields, field, ','); ++values)
                volts.push_back(TCsvFacts::Parse<float>(field, Where(times.size() - 1, values)));
            // With the count checked for every row, row * channels + c finds the right value
            // further down.
            Expect(values == channels, "row " + std::to_string(times.size() - 1) + " has " + std::to_string(values) + " values");
        }
    }
    CheckFacts(facts, recorded, false);
    // For the 16-bit card this becomes "time_s,ch0_V,ch5_V,ch6_V,ch11_V".
    std::string expectedHeader = "time_s";
    for (const TChannelScale& channel : info.Channels) expectedHeader += ",ch" + std::to_string(channel.Channel) + "_V";
    Expect(header == expectedHeader, "header " + header);
    // This also guarantees a first row, which the search for the starting index below reads.
    CheckScanCount(static_cast<int64_t>(times.size()), recorded);

    // A row's time is its scan's place in the stream.
    for (std::size_t row = 0; row < times.size(); ++row)
        Expect(times[row] == static_cast<double>(row) / info.RateEffective, "row " + std::to_string(row) + " at " +
                                                                               std::to_string(times[row]) + " s");
    // The file keeps no codes: the first row's volts tell where each channel's sample index
    // starts (one code of the channel's field gives them), every later row must be the next.
    const TPattern pattern{info.Is24BitCard};
    for (std::size_t c = 0; c < channels; ++c) {
        const TChannelScale& scale = info.Channels[c];
        // Tries each index of the channel from 0 up, 4096 of them on the 16-bit card and 65536 on
        // the 24-bit one. If none gives the first row's volts, `start` ends one past the mask.
        uint32_t start = 0;
        while (start <= pattern.IndexMask() && ExpectedVolts(pattern.Code(scale.Channel, start), scale, pattern.Wide) != volts[c])
            ++start;
        Expect(start <= pattern.IndexMask(), Where(0, c) + ": " + std::to_string(volts[c]) + " V is no code of the channel");
        for (std::size_t row = 1; row < times.size(); ++row) {
            // Code masks the sum, so the index wraps as the card's does: start 4090 and row 10
            // give index 4 on the 16-bit card.
            const uint32_t code = pattern.Code(scale.Channel, start + static_cast<uint32_t>(row));
            const float expected = ExpectedVolts(code, scale, pattern.Wide);
            Expect(volts[row * channels + c] == expected,
                   Where(row, c) + ": " + std::to_string(volts[row * channels + c]) + " V, the next scan is " +
                       std::to_string(expected) + " V");
        }
    }
}

// Returns the exit code, so that main can print the one line and leave in a single statement.
int Fail(const std::string& what) {
    std::fprintf(stderr, "record_test_pattern: %s\n", what.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string usage = "usage: record_test_pattern 6|15 hdf5|csv FILE";
    if (argc != 4) return Fail(usage);
    const std::string type = argv[1], format = argv[2], path = argv[3];
    // The argument is compared as text, so "06" matches no run.
    const auto run = std::find_if(std::begin(Runs), std::end(Runs),
                                  [&](const TCardRun& r) { return std::to_string(r.Type) == type; });
    if (run == std::end(Runs) || (format != "hdf5" && format != "csv")) return Fail(usage);
    const bool hdf5 = format == "hdf5";
    try {
        // HDF5 prints its own error stack to stderr by default, which would add to the one line
        // promised on failure.
        H5::Exception::dontPrint();
        const TRecorded recorded =
            Record(*run, hdf5 ? orbentix::recording::TFormat::Hdf5 : orbentix::recording::TFormat::Csv, path);
        if (hdf5) CheckHdf5(path, recorded);
        else CheckCsv(path, recorded);
        std::printf("%lld scans recorded and read back\n", static_cast<long long>(recorded.ScansAD));
        return 0;
    } catch (const TMismatch& mismatch) {
        return Fail(mismatch.What);
    } catch (const H5::Exception& e) {
        // Errors raised by the HDF5 library itself, such as a file that cannot be opened, end in
        // the same one-line form.
        return Fail(e.getFuncName() + ": " + e.getDetailMsg());
    }
}
