// The recorder writing synthetic streams to HDF5 and CSV files, read back here: every scan
// present and in order, volts matching their codes, the facts at both ends, lost scans and
// failed writes told in the file and the queries.

#include <gtest/gtest.h>
#include <hdf5.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "recording/recorder.h"

namespace orbentix::recording {
namespace {

namespace fs = std::filesystem;
using namespace units;

// An HDF5 file opened for reading; a missing object fails the test that asks for it.
class TReadBack {
public:
    // HDF5 answers a failed open with a negative id rather than an exception. The id is kept as it
    // is, and IsOpen lets a test stop there instead of failing on each object it asks for
    // afterwards. The tests open a file once the recorder has finished with it, by Finish or by
    // its destructor.
    explicit TReadBack(const fs::path& path) : file_(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT)) {}
    ~TReadBack() {
        // A negative id was never opened, so there is nothing to close.
        if (file_ >= 0) H5Fclose(file_);
    }
    bool IsOpen() const { return file_ >= 0; }

    // A dataset's values, row after row, and its shape.
    template <typename T>
    std::vector<T> Dataset(const char* name, hid_t memoryType, std::vector<hsize_t>* shape = nullptr) const {
        // memoryType has to describe T, since HDF5 converts the stored values to it and fills the
        // vector by its size. That conversion lets the 16-bit codes, stored in two bytes, be read
        // as uint32_t and compared with the same expected vector as the 24-bit ones.
        const hid_t dataset = H5Dopen2(file_, name, H5P_DEFAULT);
        if (dataset < 0) {
            // ADD_FAILURE marks the test as failed and carries on. The ASSERT macros return
            // without a value and so would not compile in a function that returns one. The caller
            // gets an empty vector and its shape is left untouched.
            ADD_FAILURE() << "no dataset " << name;
            return {};
        }
        const hid_t space = H5Dget_space(dataset);
        std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
        H5Sget_simple_extent_dims(space, dims.data(), nullptr);
        // The number of points is the product of the dimensions: a 10000 by 3 dataset gives 30000
        // values, with scan s and column c at index s * 3 + c.
        std::vector<T> values(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        // An empty dataset has nothing to read, and data() of an empty vector may be null.
        if (!values.empty()) {
            EXPECT_GE(H5Dread(dataset, memoryType, H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()), 0);
        }
        H5Sclose(space);
        H5Dclose(dataset);
        if (shape != nullptr) *shape = dims;
        return values;
    }

    // Bytes per value as stored.
    std::size_t StoredSize(const char* name) const {
        // The dataset's own type is asked for here, not the memory type of a read, so the result
        // shows the width in the file before any conversion.
        const hid_t dataset = H5Dopen2(file_, name, H5P_DEFAULT);
        const hid_t type = H5Dget_type(dataset);
        const std::size_t size = H5Tget_size(type);
        H5Tclose(type);
        H5Dclose(dataset);
        return size;
    }

    // The values of an attribute, however many it has. An attribute without points gives an empty
    // vector and no failure, while a missing one fails the test in Read; that is how an empty list
    // of TTL lines is told from one never written.
    template <typename T>
    std::vector<T> Numbers(const char* name, hid_t memoryType) const {
        return Read(name, [&](hid_t attribute, hssize_t points) {
            std::vector<T> values(static_cast<std::size_t>(points));
            if (points > 0) {
                EXPECT_GE(H5Aread(attribute, memoryType, values.data()), 0);
            }
            return values;
        });
    }
    int64_t Integer(const char* name) const { return One(Numbers<int64_t>(name, H5T_NATIVE_INT64)); }
    double Real(const char* name) const { return One(Numbers<double>(name, H5T_NATIVE_DOUBLE)); }
    bool Flag(const char* name) const {
        return Read(name, [](hid_t attribute, hssize_t) {
            // Read in its own (enum) type: HDF5 converts an enum to nothing else.
            const hid_t type = H5Aget_type(attribute);
            // Starts at a value that is neither false nor true, so a read that leaves it alone
            // fails the check below instead of passing for false. The buffer is one byte, so the
            // stored enum has to be one byte wide.
            int8_t flag = -1;
            EXPECT_EQ(H5Tget_class(type), H5T_ENUM);
            EXPECT_GE(H5Aread(attribute, type, &flag), 0);
            H5Tclose(type);
            EXPECT_TRUE(flag == 0 || flag == 1) << int{flag};
            return flag == 1;
        });
    }
    std::string Text(const char* name) const {
        return Read(name, [](hid_t attribute, hssize_t) {
            // The memory type must be a variable-length UTF-8 string. With such a type HDF5
            // allocates the characters itself and hands back a pointer, which is why the read is
            // given the address of a char*.
            const hid_t type = H5Tcopy(H5T_C_S1);
            H5Tset_size(type, H5T_VARIABLE);
            H5Tset_cset(type, H5T_CSET_UTF8);
            char* text = nullptr;
            EXPECT_GE(H5Aread(attribute, type, &text), 0);
            // Copied before the release below, as the characters belong to HDF5 until
            // H5free_memory gives them back.
            std::string result = text != nullptr ? text : "";
            H5free_memory(text);
            H5Tclose(type);
            return result;
        });
    }

private:
    // Opens the attribute, hands it to the reader with its number of points, and closes both
    // handles afterwards, so the readers release just the types they open themselves. The result
    // type is the reader's own: a missing attribute gives an empty vector, an empty string or
    // false, next to the recorded failure.
    template <typename Reader>
    auto Read(const char* name, Reader reader) const -> decltype(reader(hid_t{}, hssize_t{})) {
        const hid_t attribute = H5Aopen(file_, name, H5P_DEFAULT);
        if (attribute < 0) {
            ADD_FAILURE() << "no attribute " << name;
            return {};
        }
        const hid_t space = H5Aget_space(attribute);
        auto result = reader(attribute, H5Sget_simple_extent_npoints(space));
        H5Sclose(space);
        H5Aclose(attribute);
        return result;
    }
    // For attributes that must hold exactly one value. An empty vector, also the one left by a
    // missing attribute, fails the size check and yields zero, so nothing is read past its end.
    template <typename T>
    static T One(const std::vector<T>& values) {
        EXPECT_EQ(values.size(), 1u);
        return values.empty() ? T{} : values[0];
    }

    hid_t file_;
};

// The facts ("# name: value") and rows of a CSV recording.
struct TCsv {
    std::map<std::string, std::string> facts;
    std::vector<std::string> factOrder;
    std::string header;
    std::vector<std::vector<double>> rows;
};

// Sorts the lines by form, not by place: a line starting with "# " is a fact wherever it stands,
// the first other line is the header, and the rest are rows. This lets facts follow the rows, as
// the end facts do. A field that is no number makes std::stod throw, which fails the test.
TCsv ReadCsv(const fs::path& path) {
    TCsv csv;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("# ")) {
            // The first ": " ends the name, so a value may itself contain one. In "# card_type: 6"
            // it is found at 11: the name is the 9 characters from 2, and the value starts at 13.
            const auto colon = line.find(": ");
            EXPECT_NE(colon, std::string::npos) << line;
            const std::string name = line.substr(2, colon - 2);
            // A name met twice keeps its last value here, while factOrder lists both.
            csv.facts[name] = line.substr(colon + 2);
            csv.factOrder.push_back(name);
        } else if (csv.header.empty()) {
            csv.header = line;
        } else {
            std::vector<double> row;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, ',');) row.push_back(std::stod(field));
            csv.rows.push_back(row);
        }
    }
    return csv;
}

// A channel with range 0 gets an offset, a scale and a lower limit of its own; the others keep the
// defaults of TChannelScale. Mixing both kinds in one recording makes a scale applied to the wrong
// column show up in the volts.
TChannelScale Channel(int32_t number, int32_t gain, int32_t range, float lsbCorrection = 0.0f) {
    TChannelScale channel;
    channel.Channel = number;
    channel.Gain = gain;
    channel.Range = range;
    channel.LsbCorrection = lsbCorrection;
    if (range == 0) {
        channel.Offset = 10.0;
        channel.Scale = 0.5;
        channel.MinVoltage = 0.0;
    }
    return channel;
}

TRecordingInfo Info(bool wide) {
    TRecordingInfo info;
    info.CardName = "Testkarte 6";
    info.Serial = "0601-123-4567";
    info.CardType = wide ? 15 : 6;
    info.Firmware = "2.1.4";
    info.RateAsked = 1000.0;
    info.RateEffective = 1001.5;
    info.Channels = {Channel(3, 0, 1, 2e-6f), Channel(0, 2, 0), Channel(7, 1, 1)};
    info.Is24BitCard = wide;
    info.Counters = 2;
    info.TtlLines = {0, 5};
    info.StartTimeUtc = "2026-12-16T03:12:00Z";
    info.ProgramVersion = "test 1.0";
    return info;
}

// Synthetic streams: codes spread over the whole range (some beyond a channel's limits),
// counters counting from a high start, TTL samples of their line's bit.
struct TStreams {
    // Takes the channel count, code width and counter count from info, so a test that changes info
    // has to do it before building the streams. The flat vectors codes and counterValues are what
    // a reader should find; ad, counters, ttl and ttl5 are the 16-bit words pushed to the
    // recorder.
    TStreams(const TRecordingInfo& info, int32_t scans) : scans(scans), channels(info.Channels.size()) {
        const std::size_t wordsPerCode = info.Is24BitCard ? 2 : 1;
        for (int32_t s = 0; s < scans; ++s) {
            for (std::size_t c = 0; c < channels; ++c) {
                // The product may wrap at 32 bits without harm, since both moduli are powers of
                // two. For a 16-bit card, scan 2 of the first channel gives 81006 % 65536 = 15470.
                // As 40503 is odd, a channel meets each 16-bit code once in 65536 scans, so within
                // a test's 10000 scans a swapped or repeated scan changes the codes.
                const uint32_t code = (static_cast<uint32_t>(s) * 40503u + static_cast<uint32_t>(c) * 7919u) %
                                      (info.Is24BitCard ? 0x1000000u : 0x10000u);
                codes.push_back(code);
                ad.push_back(static_cast<uint16_t>(code));
                // A 24-bit code takes two words, the low one first; the upper byte of the second
                // stays zero.
                if (wordsPerCode == 2) ad.push_back(static_cast<uint16_t>(code >> 16));
            }
            for (int32_t k = 0; k < info.Counters; ++k) {
                // Counter k rises by k + 1 per scan, so the two columns differ from scan 1 on.
                // Scan 3 of counter 1 is 0xFFFF0006, pushed as 0x0006 and then 0xFFFF. The values
                // lie above the signed 32-bit range, so they compare equal only if both words
                // arrive in the right order.
                const uint32_t value = 0xFFFF0000u + static_cast<uint32_t>(s) * static_cast<uint32_t>(k + 1);
                counterValues.push_back(value);
                counters.push_back(static_cast<uint16_t>(value));
                counters.push_back(static_cast<uint16_t>(value >> 16));
            }
            ttl.push_back(static_cast<uint16_t>(s & 1));
            ttl5.push_back(static_cast<uint16_t>(s >> 5 & 1));
        }
        adWordsPerScan = channels * wordsPerCode;
        counterWordsPerScan = static_cast<std::size_t>(info.Counters) * 2;
    }
    int32_t scans;
    std::size_t channels, adWordsPerScan = 0, counterWordsPerScan = 0;
    std::vector<uint32_t> codes, counterValues;
    std::vector<uint16_t> ad, counters, ttl, ttl5;
};

// What a channel's code reads as, by the card's rule.
float ExpectedVolts(const TRecordingInfo& info, std::size_t value, uint32_t code) {
    // value is an index into the flat, scan-by-scan list of codes, and the remainder picks the
    // channel: with three channels, index 7 is scan 2, second channel. With a single channel it is
    // the scan number itself.
    const TChannelScale& channel = info.Channels[value % info.Channels.size()];
    // Narrowed to float because the recorded volts are compared as floats, and exactly, without a
    // tolerance.
    return static_cast<float>(info.Is24BitCard ? Code24ToChannelVolts(code, channel) : CodeToVolts(code, channel));
}

class Recording : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's own data directory (tests/support/test_main.cpp), removed after it.
        const char* data = std::getenv("ORBENTIX_DATA_DIR");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty dir.
        ASSERT_NE(data, nullptr);
        dir = data;
    }

    // Returns a value, so it can record a failure but not end the test. Callers repeat the null
    // check with ASSERT_NE before they use the recorder.
    static TRecorder::TStarted StartOrFail(const fs::path& path, TFormat format, const TRecordingInfo& info,
                                           const TRecorderOptions& options = {}) {
        auto started = TRecorder::Start(path, format, info, options);
        EXPECT_NE(started.Recorder, nullptr) << started.Error;
        return started;
    }

    // The streams in runs of varying length, each pushed when the queue has room for it (a
    // producer that may wait; the recorder's own never does).
    static void PushAll(TRecorder& recorder, const TStreams& streams, int32_t blockWords) {
        // Counts the blocks a run fills when a block holds whole scans: the words divided by the
        // scan's width, then the run rounded up. With 512 words and three 24-bit channels a scan
        // takes 6 words, a block holds 85 scans and a run of 1000 needs 12 blocks. wordsPerScan
        // must not be zero, so PushAll needs a recording with counters.
        const auto blocksFor = [&](int32_t run, std::size_t wordsPerScan) {
            const auto perBlock = static_cast<int32_t>(static_cast<std::size_t>(blockWords) / wordsPerScan);
            return (run + perBlock - 1) / perBlock;
        };
        // Runs go 1, 4, 13, 40, 121, 364, 93 and so on, never above 1000, so they start and end at
        // changing places within blocks and chunks. The last one is cut to what is left.
        for (int32_t first = 0, run = 1; first < streams.scans; first += run, run = run * 3 % 1000 + 1) {
            run = std::min(run, streams.scans - first);
            // The room for all pushes of a run is awaited at once, since a push that finds no
            // block loses scans. The queue must be able to hold the largest run: 1000 scans of the
            // 24-bit streams in 512-word blocks take 12 + 8 + 4 = 24 of the 32 blocks the tests
            // ask for. A smaller queue could wait here until the deadline.
            const int32_t blocks = blocksFor(run, streams.adWordsPerScan) +
                                   blocksFor(run, streams.counterWordsPerScan) + 2 * blocksFor(run, 1);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (recorder.FreeBlocks() < blocks) {
                // Ends PushAll but not the calling test, which goes on to Finish and reports its
                // own mismatches as well.
                ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the writer stopped taking blocks";
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            const auto at = [&](const std::vector<uint16_t>& words, std::size_t perScan) {
                return words.data() + static_cast<std::size_t>(first) * perScan;
            };
            recorder.PushAD(at(streams.ad, streams.adWordsPerScan), run);
            recorder.PushCounters(at(streams.counters, streams.counterWordsPerScan), run);
            recorder.PushTtl(0, at(streams.ttl, 1), run);
            recorder.PushTtl(5, at(streams.ttl5, 1), run);
            // No room is reserved for this line. The tests expect 0 scans lost and, in HDF5,
            // samples of two lines, so it must count neither as written nor as lost.
            recorder.PushTtl(9, at(streams.ttl, 1), run);  // not in the recording
        }
    }

    fs::path dir;
};

// Both passes use the same path, so the second starts on a file that already exists and must leave
// nothing of the first in it. The writer's counts are checked after Finish, and then the file is
// compared with the streams that were pushed.
TEST_F(Recording, Hdf5HoldsEveryScanInOrderWithItsVoltsAndFacts) {
    for (const bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "24-bit card" : "16-bit card");
        const TRecordingInfo info = Info(wide);
        const TStreams streams(info, 10000);
        const fs::path path = dir / "run.h5";
        // A 512-word block holds 170 scans of the 16-bit card or 85 of the 24-bit one. Neither
        // fits evenly into ChunkScans, so scans have to be carried over the chunk borders in
        // order.
        const TRecorderOptions options{.QueueBlocks = 32, .BlockWords = 512, .ChunkScans = 100};
        auto started = StartOrFail(path, TFormat::Hdf5, info, options);
        ASSERT_NE(started.Recorder, nullptr);
        TRecorder& recorder = *started.Recorder;
        PushAll(recorder, streams, options.BlockWords);
        recorder.Finish("stop");
        EXPECT_FALSE(recorder.Failed()) << recorder.Error();
        EXPECT_EQ(recorder.ScansLost(), 0);
        EXPECT_TRUE(recorder.Complete());
        EXPECT_EQ(recorder.ScansWritten(TStreamKind::AD), streams.scans);
        EXPECT_EQ(recorder.ScansWritten(TStreamKind::Counters), streams.scans);
        // TTL is counted in samples summed over the lines, not in scans: two lines of 10000 give
        // 20000, the same number as samples_ttl in the file.
        EXPECT_EQ(recorder.ScansWritten(TStreamKind::Ttl), 2 * streams.scans);

        const TReadBack file(path);
        ASSERT_TRUE(file.IsOpen());
        std::vector<hsize_t> shape;
        const auto codes = file.Dataset<uint32_t>("/ad/codes", H5T_NATIVE_UINT32, &shape);
        EXPECT_EQ(shape, (std::vector<hsize_t>{10000, 3}));
        EXPECT_EQ(codes, streams.codes);
        const auto volts = file.Dataset<float>("/ad/volts", H5T_NATIVE_FLOAT, &shape);
        EXPECT_EQ(shape, (std::vector<hsize_t>{10000, 3}));
        ASSERT_EQ(volts.size(), streams.codes.size());
        for (std::size_t i = 0; i < volts.size(); ++i) {
            // ASSERT stops at the first wrong value, where EXPECT could print up to 30000
            // failures.
            ASSERT_EQ(volts[i], ExpectedVolts(info, i, streams.codes[i])) << "value " << i;
        }
        EXPECT_EQ(file.Dataset<uint32_t>("/counters", H5T_NATIVE_UINT32, &shape), streams.counterValues);
        EXPECT_EQ(shape, (std::vector<hsize_t>{10000, 2}));
        EXPECT_EQ(file.Dataset<uint16_t>("/ttl/line_0", H5T_NATIVE_UINT16, &shape), streams.ttl);
        EXPECT_EQ(shape, (std::vector<hsize_t>{10000}));
        EXPECT_EQ(file.Dataset<uint16_t>("/ttl/line_5", H5T_NATIVE_UINT16), streams.ttl5);

        // The read above converts to 32 bits for either card, so the width on disk needs a check
        // of its own.
        EXPECT_EQ(file.StoredSize("/ad/codes"), wide ? 4u : 2u);

        EXPECT_EQ(file.Text("card_name"), "Testkarte 6");
        EXPECT_EQ(file.Text("serial"), "0601-123-4567");
        EXPECT_EQ(file.Integer("card_type"), wide ? 15 : 6);
        EXPECT_EQ(file.Text("firmware"), "2.1.4");
        EXPECT_EQ(file.Real("rate_asked_hz"), 1000.0);
        EXPECT_EQ(file.Real("rate_effective_hz"), 1001.5);
        EXPECT_EQ(file.Integer("ad_code_bits"), wide ? 24 : 16);
        EXPECT_EQ(file.Numbers<int32_t>("channels", H5T_NATIVE_INT32), (std::vector<int32_t>{3, 0, 7}));
        EXPECT_EQ(file.Numbers<int32_t>("gains", H5T_NATIVE_INT32), (std::vector<int32_t>{0, 2, 1}));
        EXPECT_EQ(file.Numbers<int32_t>("ranges", H5T_NATIVE_INT32), (std::vector<int32_t>{1, 0, 1}));
        EXPECT_EQ(file.Numbers<int32_t>("modes", H5T_NATIVE_INT32), (std::vector<int32_t>{0, 0, 0}));
        // The correction is a float widened to double, which is not the same number as the double
        // 2e-6; the f suffix keeps the comparison exact.
        EXPECT_EQ(file.Numbers<double>("lsb_corrections", H5T_NATIVE_DOUBLE), (std::vector<double>{2e-6f, 0, 0}));
        EXPECT_EQ(file.Numbers<double>("offsets", H5T_NATIVE_DOUBLE), (std::vector<double>{0, 10, 0}));
        EXPECT_EQ(file.Numbers<int32_t>("ttl_lines", H5T_NATIVE_INT32), (std::vector<int32_t>{0, 5}));
        EXPECT_EQ(file.Integer("counters"), 2);
        EXPECT_EQ(file.Text("start_time_utc"), "2026-12-16T03:12:00Z");
        EXPECT_EQ(file.Text("program_version"), "test 1.0");
        EXPECT_EQ(file.Text("end_reason"), "stop");
        EXPECT_EQ(file.Integer("scans_ad"), 10000);
        EXPECT_EQ(file.Integer("scans_counters"), 10000);
        EXPECT_EQ(file.Integer("samples_ttl"), 20000);
        EXPECT_EQ(file.Integer("scans_lost"), 0);
        EXPECT_TRUE(file.Flag("complete"));
    }
}

// PushAll sends counters and TTL here too, though the format has no place for them. Leaving them
// out is not a loss: the recording still has to be complete with 0 scans lost.
TEST_F(Recording, CsvHoldsTheFactsAndARowPerScan) {
    const TRecordingInfo info = Info(false);
    const TStreams streams(info, 5000);
    const fs::path path = dir / "run.csv";
    const TRecorderOptions options{.QueueBlocks = 32, .BlockWords = 512};
    auto started = StartOrFail(path, TFormat::Csv, info, options);
    ASSERT_NE(started.Recorder, nullptr);
    PushAll(*started.Recorder, streams, options.BlockWords);
    started.Recorder->Finish("window closed");
    EXPECT_TRUE(started.Recorder->Complete()) << started.Recorder->Error();
    // CSV keeps the A/D scans only.
    EXPECT_EQ(started.Recorder->ScansWritten(TStreamKind::Counters), 0);

    const TCsv csv = ReadCsv(path);
    EXPECT_EQ(csv.header, "time_s,ch3_V,ch0_V,ch7_V");
    const std::map<std::string, std::string> facts = {
        {"card_name", "Testkarte 6"}, {"serial", "0601-123-4567"}, {"card_type", "6"}, {"firmware", "2.1.4"},
        {"rate_asked_hz", "1000"}, {"rate_effective_hz", "1001.5"}, {"channels", "3,0,7"}, {"gains", "0,2,1"},
        {"ranges", "1,0,1"}, {"modes", "0,0,0"}, {"start_time_utc", "2026-12-16T03:12:00Z"},
        {"program_version", "test 1.0"}, {"end_reason", "window closed"}, {"scans_ad", "5000"},
        {"scans_lost", "0"}, {"frames_dropped", "0"}, {"complete", "true"}};
    // Looks the name up before reading it, so a fact that is absent shows as "(missing)" under its
    // name instead of ending the test with an exception.
    for (const auto& [name, value] : facts) EXPECT_EQ(csv.facts.count(name) ? csv.facts.at(name) : "(missing)", value) << name;
    // The list's first entry is compared as a float, so the test does not fix how many digits the
    // correction is written with.
    EXPECT_EQ(std::stof(csv.facts.at("lsb_corrections").substr(0, csv.facts.at("lsb_corrections").find(','))), 2e-6f);
    // The end facts come last.
    ASSERT_FALSE(csv.factOrder.empty());
    EXPECT_EQ(csv.factOrder.back(), "complete");

    ASSERT_EQ(csv.rows.size(), 5000u);
    for (std::size_t s = 0; s < csv.rows.size(); ++s) {
        ASSERT_EQ(csv.rows[s].size(), 4u) << s;
        // Compared exactly as a double, so the written time needs enough digits to read back
        // unchanged. Times follow the effective rate: scan 1 is at 1 / 1001.5 s, not at 1 ms.
        ASSERT_EQ(csv.rows[s][0], static_cast<double>(s) / 1001.5) << s;
        for (std::size_t c = 0; c < 3; ++c) {
            ASSERT_EQ(static_cast<float>(csv.rows[s][c + 1]), ExpectedVolts(info, s * 3 + c, streams.codes[s * 3 + c]))
                << "scan " << s << " channel " << c;
        }
    }
}

// Goes past PushAll on purpose, because its waiting would prevent the loss. With one 16-bit
// channel a scan is one word, so 2 blocks of 64 words take scans 0 to 127 and the remaining 872
// are lost. A loss is not a failed write: Failed stays false while Complete is false.
TEST_F(Recording, LostScansMakeTheRecordingIncomplete) {
    TRecordingInfo info = Info(false);
    info.Channels.resize(1);
    info.Counters = 0;
    info.TtlLines.clear();
    const TStreams streams(info, 1000);
    const fs::path path = dir / "lossy.h5";
    // Two blocks of 64 scans: one run of 1000 keeps 128, whatever the writer does meanwhile.
    auto started = StartOrFail(path, TFormat::Hdf5, info, {.QueueBlocks = 2, .BlockWords = 64});
    ASSERT_NE(started.Recorder, nullptr);
    TRecorder& recorder = *started.Recorder;
    recorder.PushAD(streams.ad.data(), 1000);
    recorder.Finish("stream break: Fehler: AD Datenstrom abgerissen");
    const int64_t written = recorder.ScansWritten(TStreamKind::AD);
    EXPECT_EQ(written, 128);
    EXPECT_EQ(recorder.ScansLost(), 1000 - written);
    EXPECT_FALSE(recorder.Failed());
    EXPECT_FALSE(recorder.Complete());

    const TReadBack file(path);
    ASSERT_TRUE(file.IsOpen());
    // What was kept is the run's beginning, in order.
    const auto codes = file.Dataset<uint16_t>("/ad/codes", H5T_NATIVE_UINT16);
    EXPECT_EQ(codes, std::vector<uint16_t>(streams.ad.begin(), streams.ad.begin() + written));
    EXPECT_EQ(file.Text("end_reason"), "stream break: Fehler: AD Datenstrom abgerissen");
    EXPECT_EQ(file.Integer("scans_lost"), 1000 - written);
    EXPECT_EQ(file.Integer("scans_ad"), written);
    EXPECT_FALSE(file.Flag("complete"));
    // The attribute has to exist even without lines, as a missing one would fail in Read.
    EXPECT_TRUE(file.Numbers<int32_t>("ttl_lines", H5T_NATIVE_INT32).empty());
}

// Frames the driver dropped are scans the file cannot hold: counted in it, and it is not
// complete, though the recorder lost nothing.
TEST_F(Recording, FramesTheDriverDroppedMakeTheRecordingIncomplete) {
    TRecordingInfo info = Info(false);
    const TStreams streams(info, 1000);
    const fs::path path = dir / "dropped.h5";
    auto started = StartOrFail(path, TFormat::Hdf5, info);
    ASSERT_NE(started.Recorder, nullptr);
    // Only A/D is pushed, although info also names counters and TTL lines. The streams left out do
    // not make a recording incomplete by themselves, as left.h5 shows below, so the false flag
    // comes from the 17 frames given to Finish.
    started.Recorder->PushAD(streams.ad.data(), 1000);
    started.Recorder->Finish("stop", 17);
    EXPECT_EQ(started.Recorder->ScansLost(), 0);
    EXPECT_FALSE(started.Recorder->Complete());
    const TReadBack file(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Integer("frames_dropped"), 17);
    EXPECT_FALSE(file.Flag("complete"));
}

TEST_F(Recording, CsvRowsAfterLostScansKeepTheirTime) {
    TRecordingInfo info = Info(false);
    info.Channels.resize(1);
    const TStreams streams(info, 1010);
    const fs::path path = dir / "lossy.csv";
    auto started = StartOrFail(path, TFormat::Csv, info, {.QueueBlocks = 2, .BlockWords = 64});
    ASSERT_NE(started.Recorder, nullptr);
    TRecorder& recorder = *started.Recorder;
    recorder.PushAD(streams.ad.data(), 1000);  // scans 128 to 999 find no block
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Both blocks must be free again before the second push, or its 10 scans could be lost as
    // well. If the deadline passes first, the counts below fail.
    while (recorder.FreeBlocks() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    recorder.PushAD(streams.ad.data() + 1000, 10);
    recorder.Finish("stop");

    const TCsv csv = ReadCsv(path);
    EXPECT_EQ(csv.facts.at("scans_lost"), "872");
    EXPECT_EQ(csv.facts.at("complete"), "false");
    ASSERT_EQ(csv.rows.size(), 138u);
    for (std::size_t row = 0; row < csv.rows.size(); ++row) {
        // The first 128 rows are scans 0 to 127; row 128 is scan 1000, the first after the gap.
        // Its time is 1000 / 1001.5, about 0.9985 s, where counting rows instead of scans would
        // give about 0.1278 s.
        const std::size_t scan = row < 128 ? row : 1000 + (row - 128);
        ASSERT_EQ(csv.rows[row][0], static_cast<double>(scan) / 1001.5) << row;
        ASSERT_EQ(static_cast<float>(csv.rows[row][1]), ExpectedVolts(info, scan, streams.codes[scan])) << row;
    }
}

// Covers the two ways a recording ends: by the destructor, which must still write the queued scans
// and the end facts, and by Finish, whose first reason stands.
TEST_F(Recording, ARecorderLeftRunningFinishesAsClosedOnce) {
    const TRecordingInfo info = Info(false);
    const TStreams streams(info, 10);
    const fs::path path = dir / "left.h5";
    {
        // The inner scope destroys the recorder without a Finish, and the file is read after that.
        auto started = StartOrFail(path, TFormat::Hdf5, info);
        ASSERT_NE(started.Recorder, nullptr);
        started.Recorder->PushAD(streams.ad.data(), 10);
    }
    const TReadBack file(path);
    EXPECT_EQ(file.Text("end_reason"), "closed");
    EXPECT_EQ(file.Integer("scans_ad"), 10);
    EXPECT_TRUE(file.Flag("complete"));

    auto started = StartOrFail(dir / "twice.h5", TFormat::Hdf5, info);
    ASSERT_NE(started.Recorder, nullptr);
    started.Recorder->Finish("stop");
    // After Finish nothing is taken, and a second Finish changes nothing.
    started.Recorder->PushAD(streams.ad.data(), 10);
    started.Recorder->Finish("window closed");
    // Scans offered after Finish are ignored, not counted as lost, so a late push cannot turn a
    // complete recording into an incomplete one.
    EXPECT_EQ(started.Recorder->ScansLost(), 0);
    EXPECT_EQ(TReadBack(dir / "twice.h5").Text("end_reason"), "stop");
}

TEST_F(Recording, AnUnwritablePathIsAnErrorAtStart) {
    // The temporary stream closes at the end of the statement, so the plain file is there before
    // the first Start. Used as a folder it gives ENOTDIR, while the absent folder gives ENOENT.
    std::ofstream(dir / "plain") << "a file, not a folder";
    const TRecordingInfo info = Info(false);
    const struct {
        fs::path path;
        const char* reason;
    } paths[] = {{dir / "plain" / "run", std::strerror(ENOTDIR)}, {dir / "missing" / "run", std::strerror(ENOENT)}};
    for (const auto& [path, reason] : paths) {
        for (const TFormat format : {TFormat::Hdf5, TFormat::Csv}) {
            const auto started = TRecorder::Start(path, format, info);
            EXPECT_EQ(started.Recorder, nullptr);
            // The message has to name both the path and the system's reason, in either format.
            EXPECT_NE(started.Error.find(path.string()), std::string::npos) << started.Error;
            EXPECT_NE(started.Error.find(reason), std::string::npos) << started.Error;
        }
    }
    // Start must not create the absent folder on its way to the error.
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Pushes scans until the recorder reports a failed write (at most `limit` of them), then one
// run more: whether that run was counted as lost. The writer counts the blocks still queued at
// the failure as lost while it drains them: the count is taken once the queue is empty again.
bool PushUntilFailed(TRecorder& recorder, const TStreams& streams, int64_t limit) {
    // Taken before the first push, while the queue is empty, so it is the size of the whole queue.
    // The later wait compares against it to know that the writer has drained everything.
    const int32_t queueBlocks = recorder.FreeBlocks();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The limit and the deadline end the loop even if no write ever fails. The same scans are
    // pushed each time, as only their amount matters here.
    for (int64_t pushed = 0; !recorder.Failed() && pushed < limit && std::chrono::steady_clock::now() < deadline;) {
        if (recorder.FreeBlocks() < 2) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        recorder.PushAD(streams.ad.data(), streams.scans);
        pushed += streams.scans;
    }
    const auto failed = std::chrono::steady_clock::now();
    // Also gives a failure that comes late, from blocks still queued when the loop ended, up to 10
    // seconds to show. Without the wait for an empty queue, the drain could raise the lost count
    // between the two readings below and spoil the difference.
    while ((!recorder.Failed() || recorder.FreeBlocks() < queueBlocks) &&
           std::chrono::steady_clock::now() - failed < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int64_t lostBefore = recorder.ScansLost();
    recorder.PushAD(streams.ad.data(), streams.scans);
    // The queue has room at this point, so a run counted as lost in full shows that the recorder
    // refuses scans because of the failure and not for want of blocks.
    return recorder.ScansLost() == lostBefore + streams.scans;
}

// The facts go to the disk at once: a full disk is told at the start, before any scan is
// taken for a file that cannot hold it.
TEST_F(Recording, AFullDiskIsToldAtTheStart) {
    for (const TFormat format : {TFormat::Csv, TFormat::Hdf5}) {
        // /dev/full is a Linux device on which each write fails with ENOSPC, so no disk has to be
        // filled.
        const auto started = TRecorder::Start("/dev/full", format, Info(false));
        EXPECT_EQ(started.Recorder, nullptr);
        EXPECT_NE(started.Error.find(std::strerror(ENOSPC)), std::string::npos) << started.Error;
    }
}

// In a child process of its own: the file-size limit would stop the test program's other files.
void RecordBeyondTheFileSizeLimit(const fs::path& path) {
    // Soft and hard limit are both 512 KiB. Three 2-byte codes make 6 bytes a scan, so
    // uncompressed codes alone would reach it after about 87,000 scans, far below the 10 million
    // that may be pushed.
    const rlimit limit{512 * 1024, 512 * 1024};
    // The exit codes tell the steps apart: 3 for the limit, 4 for the start, 1 for a wrong outcome
    // and 0 for the expected one.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(3);
    signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead of ending the process
    const TRecordingInfo info = Info(false);
    const TStreams streams(info, 4000);
    // 4000 scans of three words are 12000 words, so each push fits into one block of 16384.
    auto started = TRecorder::Start(path, TFormat::Hdf5, info, {.QueueBlocks = 8, .BlockWords = 16384});
    if (!started.Recorder) std::_Exit(4);
    const bool counted = PushUntilFailed(*started.Recorder, streams, 10'000'000);
    started.Recorder->Finish("stop");
    const TRecorder& recorder = *started.Recorder;
    // Written to stderr because that is the output EXPECT_EXIT matches its pattern against.
    std::fprintf(stderr, "failed %d complete %d counted %d error: %s\n", recorder.Failed(), recorder.Complete(),
                 counted, recorder.Error().c_str());
    std::exit(recorder.Failed() && !recorder.Complete() && counted ? 0 : 1);
}

TEST_F(Recording, AFileSizeLimitEndsTheHdf5FileWithAnError) {
    // In this style GoogleTest runs the test program anew for the child instead of only forking,
    // so the child does not inherit a process in which other threads may have been running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both must hold: exit code 0 and the message. "File too large" is the system's text for
    // EFBIG, so the recorder's error has to carry the cause of the failed write.
    EXPECT_EXIT(RecordBeyondTheFileSizeLimit(dir / "limited.h5"), ::testing::ExitedWithCode(0),
                "failed 1 complete 0 counted 1 error: .*File too large");
}

}  // namespace
}  // namespace orbentix::recording
