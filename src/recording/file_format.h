#pragma once
// The recorder's file formats behind one interface, and what they share: the facts a file
// states about its acquisition and the conversion of A/D words into volts. Only the writer
// thread writes (Start and Finish hand the file over to and back from it).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "recorder.h"

namespace orbentix::recording {

// One fact about the recording: an HDF5 root attribute, a "# name: value" line of a CSV file.
using TFactValue = std::variant<std::string, int64_t, double, bool, std::vector<int32_t>, std::vector<double>>;
struct TFact {
    std::string Name;
    TFactValue Value;
};

// What a file says from its start on: the acquisition's facts, and end facts that hold until
// Close replaces them (a file of a killed program keeps them: not complete).
std::vector<TFact> StartFacts(const TRecordingInfo& info);
inline constexpr const char* NotClosedReason = "not closed: the program ended before the file was (killed?)";

// Failures throw std::runtime_error with a text for the user.
class TSink {
public:
    virtual ~TSink() = default;
    // `firstScan`: the place of the first scan in the stream (past the lost ones).
    virtual void WriteAD(uint64_t firstScan, const uint16_t* words, int32_t scans) = 0;
    virtual void WriteCounters(const uint16_t* words, int32_t scans) = 0;
    virtual void WriteTtl(std::size_t lineIndex, const uint16_t* samples, int32_t count) = 0;
    // Everything written so far on the disk: a program killed later leaves a file that opens
    // with it.
    virtual void Flush() = 0;
    // Writes the end facts (replacing the start's provisional ones) and closes the file; closes
    // it even when the facts fail.
    virtual void Close(const std::vector<TFact>& endFacts) = 0;
};

std::unique_ptr<TSink> OpenHdf5File(const std::string& path, const TRecordingInfo& info,
                                    const TRecorderOptions& options);
std::unique_ptr<TSink> OpenCsvFile(const std::string& path, const TRecordingInfo& info,
                                   const TRecorderOptions& options);

// A value of two stream words, low word first.
inline uint32_t JoinWords(const uint16_t* pair) { return pair[0] | static_cast<uint32_t>(pair[1]) << 16; }

// The volts of A/D scans (channels in the info's order), one float per value, each exactly as
// units::CodeToVolts or units::Code24ToChannelVolts gives it. The 16-bit scale is taken apart
// once into per-value arrays a few scans long (units::LinearTermsOf), so that a block converts
// in one vectorisable loop rather than a channel at a time with strides through it.
class TScanVolts {
public:
    explicit TScanVolts(const TRecordingInfo& info);
    void Convert(const uint16_t* words, int32_t scans, float* volts) const;

private:
    std::vector<units::TChannelScale> channels_;
    bool is24Bit_;
    // Index i holds channel i mod channels: whole scans, at least MinPeriod values.
    std::vector<double> lsb_, zero_, offset_, scale_;
};

}  // namespace orbentix::recording
