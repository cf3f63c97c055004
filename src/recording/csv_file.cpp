// The CSV format: the facts as "# name: value" lines, then one row per A/D scan (its time and
// each channel's volts), then the end facts. A fact given twice holds as given last: the end
// facts replace the provisional "end_reason" and "complete" of the start.

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <type_traits>

#include "file_format.h"

namespace orbentix::recording {

using units::TChannelScale;

namespace {

// Shortest text that reads back as the same number.
template <typename T>
void AppendNumber(std::string& text, T value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    text.append(digits, end);
}

// A row's time: the shortest text that reads back, without an exponent ("0.0001", not "1e-04").
void AppendSeconds(std::string& text, double seconds) {
    char digits[64];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, seconds, std::chars_format::fixed).ptr);
}

// Facts of streams a CSV file does not hold (one row per A/D scan has no place for them).
bool HeldByCsv(const TFact& fact) { return fact.Name != "scans_counters" && fact.Name != "samples_ttl"; }

std::string FactLine(const TFact& fact) {
    std::string line = "# " + fact.Name + ": ";
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::string>) {
                line += value;
            } else if constexpr (std::is_same_v<T, bool>) {
                line += value ? "true" : "false";
            } else if constexpr (std::is_arithmetic_v<T>) {
                AppendNumber(line, value);
            } else {
                for (std::size_t i = 0; i < value.size(); ++i) {
                    if (i > 0) line += ',';
                    AppendNumber(line, value[i]);
                }
            }
        },
        fact.Value);
    return line + '\n';
}

class TCsvFile final : public TSink {
public:
    TCsvFile(const std::string& path, const TRecordingInfo& info, const TRecorderOptions& options)
        : info_(info), toVolts_(info), file_(path == StandardOutput ? stdout : std::fopen(path.c_str(), "w")) {
        if (!file_) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
        // Standard output may have carried text already: its buffering stays as it is.
        if (file_.get() != stdout) std::setvbuf(file_.get(), nullptr, _IOFBF, 1 << 20);
        std::string header;
        for (const TFact& fact : StartFacts(info)) header += FactLine(fact);
        if (info.Counters > 0 || !info.TtlLines.empty())
            header += FactLine({"not_held", std::string("the counters and TTL lines streamed beside the scans (an HDF5 file holds them)")});
        header += "time_s";
        for (const TChannelScale& channel : info.Channels) header += ",ch" + std::to_string(channel.Channel) + "_V";
        Put(header + '\n');
        Flush();  // the facts are on the disk before the first scan
        volts_.resize(static_cast<std::size_t>(options.BlockWords));
        // A row: the time and each value, at most 32 characters apiece.
        row_.reserve(32 * (info.Channels.size() + 1));
    }

    // A row's time is its scan's place in the stream, so rows after lost scans keep their time.
    void WriteAD(uint64_t firstScan, const uint16_t* words, int32_t scans) override {
        toVolts_.Convert(words, scans, volts_.data());
        const std::size_t channels = info_.Channels.size();
        for (int32_t scan = 0; scan < scans; ++scan) {
            row_.clear();
            AppendSeconds(row_, static_cast<double>(firstScan + static_cast<uint64_t>(scan)) / info_.RateEffective);
            for (std::size_t c = 0; c < channels; ++c) {
                row_ += ',';
                AppendNumber(row_, volts_[static_cast<std::size_t>(scan) * channels + c]);
            }
            row_ += '\n';
            Put(row_);
        }
    }

    void WriteCounters(const uint16_t*, int32_t) override {}
    void WriteTtl(std::size_t, const uint16_t*, int32_t) override {}

    void Flush() override {
        if (std::fflush(file_.get()) != 0) Fail();
    }

    void Close(const std::vector<TFact>& endFacts) override {
        std::string footer;
        for (const TFact& fact : endFacts)
            if (HeldByCsv(fact)) footer += FactLine(fact);
        const bool written = std::fwrite(footer.data(), 1, footer.size(), file_.get()) == footer.size();
        const int error = errno;
        const bool closed = Close(file_.release());
        if (!written) errno = error;
        if (!written || !closed) Fail();
    }

private:
    void Put(const std::string& text) {
        if (std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) Fail();
    }
    [[noreturn]] static void Fail() { throw std::runtime_error(std::string("cannot write the file: ") + std::strerror(errno)); }

    const TRecordingInfo info_;
    const TScanVolts toVolts_;
    // Standard output stays open for the program; it only gives up what it holds.
    static bool Close(std::FILE* file) { return (file == stdout ? std::fflush(file) : std::fclose(file)) == 0; }
    struct TClose {
        void operator()(std::FILE* file) const { Close(file); }
    };
    std::unique_ptr<std::FILE, TClose> file_;
    std::vector<float> volts_;
    std::string row_;
};

}  // namespace

std::unique_ptr<TSink> OpenCsvFile(const std::string& path, const TRecordingInfo& info,
                                   const TRecorderOptions& options) {
    return std::make_unique<TCsvFile>(path, info, options);
}

}  // namespace orbentix::recording
