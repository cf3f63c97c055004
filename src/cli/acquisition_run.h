#pragma once
// An acquisition from the command line: described on a card through the header, its streams
// read in whole units and handed on, its health asked for. `stream` and `bench` both run one.

#include <cstdint>
#include <string>
#include <vector>

#include "cli_common.h"
#include "units/volts.h"

namespace orbentix::cli {

// The card's top rate per channel with `channels` A/D channels streaming, by the library's rule.
double TopChannelRate(const TOpenCard& card, int32_t channels);
// The lowest rate a card takes, Hz.
inline constexpr double LowestRate = 0.6;

struct TAcquisitionPlan {
    std::vector<int32_t> Channels;  // A/D channels in the order given
    int32_t Gain = 0;
    int32_t Range = 1;
    std::vector<int32_t> Counters;
    std::vector<int32_t> TtlLines;
    double Rate = 0.0;  // Hz per channel
};

// Where the runs of words go, on the reading thread; the defaults drop them.
class TStreamSink {
public:
    virtual ~TStreamSink() = default;
    virtual void AD(const uint16_t* /*words*/, int32_t /*scans*/) {}
    virtual void Counters(const uint16_t* /*words*/, int32_t /*scans*/) {}
    virtual void Ttl(int32_t /*line*/, const uint16_t* /*words*/, int32_t /*samples*/) {}
};

class TAcquisitionRun {
public:
    // Describes and prepares the acquisition: a usage error for what the card cannot take,
    // CardFailed when it does not answer.
    TAcquisitionRun(const TOpenCard& card, const TAcquisitionPlan& plan);
    ~TAcquisitionRun();  // stops a running acquisition
    TAcquisitionRun(const TAcquisitionRun&) = delete;
    TAcquisitionRun& operator=(const TAcquisitionRun&) = delete;

    double EffectiveRate() const { return effectiveRate_; }
    // The A/D channels' scales (the card's stored corrections applied) in the order their
    // values come in a scan.
    const std::vector<units::TChannelScale>& ScanScales() const { return scales_; }
    bool HasAD() const { return !scales_.empty(); }

    void Start();
    // Hands every whole unit stored to `sink`, no more than `mainLimit` units of each stream in
    // all (the main stream: A/D scans, or counter scans without A/D channels). False once a
    // stream broke.
    bool Drain(TStreamSink& sink, int64_t mainLimit);
    // Drains until the main stream has handed on `units` in all (what the card made by some
    // moment, however long this computer takes to read it), the stream broke, or reading made
    // no headway for 10 s. False once a stream broke.
    bool DrainUntil(TStreamSink& sink, int64_t units, int64_t mainLimit);
    // Reads the measurement thread's CPU time, then stops; once.
    void Stop();

    int64_t MainUnits() const { return streams_.front().Units; }
    int64_t ScansAD() const;
    int64_t ScansCounters() const;
    int64_t SamplesTtl() const;
    bool Broke() const { return !breakText_.empty(); }
    bool CardGone() const { return cardGone_; }
    const std::string& BreakText() const { return breakText_; }
    // The fullest stream buffer, 0..100.
    int32_t FillPercent() const;
    // Frames the driver had no room for; the last known count once the card is gone.
    uint64_t DroppedFrames();
    // Frames the card has made so far, by its own count; throws CardFailed when it cannot tell.
    uint64_t SentFrames() const;
    // The slot's measurement thread's CPU seconds, known after Stop; negative when it could
    // not be told apart from the process's other threads.
    double MeasurementCpuSeconds() const { return measurementCpu_; }

private:
    struct TStream {
        uint32_t Kind;
        int32_t WordsPerUnit;
        int32_t TtlLine;  // -1 for the A/D and counter streams
        int64_t Units = 0;
    };
    void Hand(TStreamSink& sink, const TStream& stream, int32_t units) const;
    bool Break(int32_t status);

    int32_t slot_;
    double effectiveRate_ = 0.0;
    std::vector<units::TChannelScale> scales_;
    std::vector<TStream> streams_;  // the main stream first
    std::vector<uint16_t> buffer_;
    int64_t measurementTask_ = -1;
    double measurementCpu_ = -1.0;
    uint64_t dropped_ = 0;
    bool started_ = false, stopped_ = false, cardGone_ = false;
    std::string breakText_;
};

// A stream at a card's top rate, judged by the card's own count of what it made: it runs for a
// while, then is read until every scan made by then has arrived, however long this computer
// takes for it (a slow or busy one reads later, not less). `self-test` and `bench` run it.
struct TSustainedStream {
    double Rate = 0.0;            // the card's real rate, scans a second
    uint64_t Made = 0;            // scans the card had made when the time was up
    int64_t Arrived = 0;          // scans read by the end
    uint64_t DroppedFrames = 0;   // frames the driver had no room for
    double Shortest = 0.0, Longest = 0.0;  // seconds the card can have streamed until its count
    double ReadSeconds = 0.0;     // from the start until the last read
    std::string BreakText;        // empty unless the stream broke or the card went

    // The converters' pipeline may hold the last few scans of what the card counts as made.
    static constexpr int64_t PipelineScans = 8;
    // The card's clock against ours.
    static constexpr double RateTolerance = 0.01;
    bool AllArrived() const { return Arrived >= static_cast<int64_t>(Made) - PipelineScans; }
    bool OnRate() const;
    bool Passed() const { return BreakText.empty() && AllArrived() && DroppedFrames == 0 && OnRate(); }
};
TSustainedStream RunSustainedStream(const TOpenCard& card, const TAcquisitionPlan& plan, double seconds);

}  // namespace orbentix::cli
