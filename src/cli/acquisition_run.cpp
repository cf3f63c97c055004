/*
 * Runs one streaming acquisition on a card, from the channel lists to the final counts. The
 * constructor registers channels, counters and TTL lines, sets the rate and prepares the card;
 * Start, repeated Drain or DrainUntil calls and Stop then follow in that order. Drain moves data
 * from the driver through one shared buffer into the caller's sink and counts units per stream,
 * and the first stream in the list is the main one that steers the others. A broken stream is
 * remembered with its text and ends further draining. RunSustainedStream puts these steps together
 * to test whether a card keeps its rate for a given time.
 */
#include "acquisition_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <thread>

#include "card_io.h"
#include "os_process.h"

namespace orbentix::cli {

namespace {

// A fetch takes at most this much (2 MiB): a fifth of a second of the fastest card.
constexpr std::size_t FetchWords = std::size_t{1} << 20;

}  // namespace

double TopChannelRate(const TOpenCard& card, int32_t channels) {
    double rate = 0.0;
    Check(GetTopSampleRate(card.Slot(), channels, &rate), "the card cannot tell its top rate");
    return rate;
}

TAcquisitionRun::TAcquisitionRun(const TOpenCard& card, const TAcquisitionPlan& plan) : slot_(card.Slot()) {
    const TAnalogInputs inputs(card, true);
    Check(ClearAcquisition(slot_), "the card's acquisition cannot be cleared");
    for (const int32_t channel : plan.Channels) {
        const int32_t status = AddScanChannel(slot_, channel, inputs.CardGain(plan.Gain), plan.Range);
        if (status == ORBENTIX_ERR_NOT_POSSIBLE)
            throw TCliError(UsageError, "--channels: channel " + std::to_string(channel) +
                                            " does not fit in the scan list (16 channels at most)");
        Check(status, "channel " + std::to_string(channel) + " cannot join the scan list");
    }
    // The scales once the list is whole: on a grouped-gain card it switched whole groups. A
    // dual-converter card's scans hold the first converter's channels (0..7), then the
    // second's, each in the order given.
    std::vector<units::TChannelScale> second;
    // Channels 9, 2, 12, 0 on a dual-converter card give scales in the order 2, 0, 9, 12. The sink
    // gets bare words, so a scale in the wrong place would be applied to another channel's data.
    for (const int32_t channel : plan.Channels)
        (card.Board().HasDualAdc && channel > 7 ? second : scales_).push_back(inputs.Scale(channel, plan.Gain, plan.Range, 0));
    scales_.insert(scales_.end(), second.begin(), second.end());
    for (const int32_t counter : plan.Counters) {
        const int32_t status = AddCounterChannel(slot_, counter);
        if (status == ORBENTIX_ERR_NOT_POSSIBLE)
            throw TCliError(UsageError, "--counters: counter " + std::to_string(counter) + " does not fit in the list");
        Check(status, "counter " + std::to_string(counter) + " cannot join the stream");
    }
    for (const int32_t line : plan.TtlLines) {
        const int32_t status = AddTTLStreamLine(slot_, line);
        if (status == ORBENTIX_ERR_LINE_REGISTERED)
            throw TCliError(UsageError, "--ttl: line " + std::to_string(line) + " is listed twice");
        Check(status, "TTL line " + std::to_string(line) + " cannot join the stream");
    }
    // The rate is set after the lists are filled because the top rate depends on how many channels
    // share the converter.
    const int32_t rate = SetSampleRate(slot_, plan.Rate);
    if (rate == ORBENTIX_ERR_ARGUMENT) {
        char text[160];
        if (plan.Rate < LowestRate)
            std::snprintf(text, sizeof text, "--rate %g Hz is below the lowest rate a card takes (%g Hz)", plan.Rate, LowestRate);
        else
            std::snprintf(text, sizeof text, "--rate %g Hz is beyond this card (its top rate: %.0f Hz a channel with %zu channels)",
                          plan.Rate, TopChannelRate(card, static_cast<int32_t>(plan.Channels.size())), plan.Channels.size());
        throw TCliError(UsageError, text);
    }
    // Only negative results are failures here; other values pass without a check.
    if (rate < 0) Check(rate, "the sample rate cannot be set");
    Check(GetEffectiveSampleRate(slot_, &effectiveRate_), "the card's rate cannot be worked out");

    // One unit is a whole scan: four channels on a 24-bit card make 8 words, on other cards 4. The
    // A/D stream is added first, so it is the main stream whenever there are A/D channels.
    if (!scales_.empty())
        streams_.push_back({ORBENTIX_STREAM_AD, static_cast<int32_t>(scales_.size()) * (card.Board().Is24BitCard ? 2 : 1), -1});
    if (!plan.Counters.empty())
        streams_.push_back({ORBENTIX_STREAM_COUNTERS, 2 * static_cast<int32_t>(plan.Counters.size()), -1});
    for (const int32_t line : plan.TtlLines) streams_.push_back({ORBENTIX_STREAM_TTL_LINE(line), 1, line});
    // A TTL line at the front means there are neither A/D channels nor counters. TTL lines cannot
    // be the main stream, and Drain relies on the list not being empty.
    if (streams_.empty() || streams_.front().TtlLine >= 0)
        throw TCliError(UsageError, "nothing to stream: give A/D channels or counters");
    buffer_.resize(FetchWords);

    // The measurement thread is the one thread the preparation starts.
    const std::vector<int64_t> before = platform::ThreadIds();
    Check(PrepareAcquisition(slot_), "the acquisition cannot be prepared");
    std::vector<int64_t> added;
    const std::vector<int64_t> after = platform::ThreadIds();
    // set_difference needs both id lists in ascending order. What is left are the threads that
    // appeared during the preparation.
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    // With no new thread or several, the right one cannot be told, so no id is taken and Stop
    // measures no CPU time for it.
    if (added.size() == 1) measurementTask_ = added.front();
}

// Stop does its work once, so an explicit Stop before this is fine.
TAcquisitionRun::~TAcquisitionRun() { Stop(); }

void TAcquisitionRun::Start() {
    Check(StartAcquisition(slot_), "the acquisition cannot be started");
    started_ = true;
}

// Fetches what is ready and returns without waiting. True also covers the case that nothing had
// arrived; false means the stream broke, now or in an earlier call.
bool TAcquisitionRun::Drain(TStreamSink& sink, int64_t mainLimit) {
    if (Broke()) return false;
    for (TStream& stream : streams_) {
        const bool main = &stream == &streams_.front();
        // The buffer is counted in whole units so that a fetch never splits a scan: 1048576 words
        // at 8 words per unit give room for 131072 scans.
        const int32_t room = static_cast<int32_t>(buffer_.size()) / stream.WordsPerUnit;
        for (;;) {
            // Every stream ends where the main one does: as many counter scans and TTL samples
            // as A/D scans were asked.
            const int64_t wanted = std::min<int64_t>(room, mainLimit - stream.Units);
            if (wanted <= 0) break;
            const int32_t level = GetStreamLevel(slot_, stream.Kind);
            if (level < 0) return Break(level);
            auto take = static_cast<int32_t>(std::min<int64_t>(level, wanted));
            // The level of a stream that broke off stays where it was: only a fetch tells. A TTL
            // line answers a fetch beyond its level with nothing, so the main stream is asked.
            if (take == 0 && !main) break;
            // With an empty level the main stream is still asked for one unit, since that fetch is
            // what reveals a broken stream. Without it a dead stream would look like a quiet one.
            if (take == 0) take = 1;
            const int32_t status = GetDataStream(slot_, stream.Kind, take, buffer_.data());
            if (status == ORBENTIX_ERR_NO_ACQUISITION || status == ORBENTIX_ERR_NOT_OPEN) return Break(status);
            if (status != ORBENTIX_OK) break;  // not there yet
            // The next fetch reuses the buffer, so the sink has to use or copy the data within
            // this call.
            Hand(sink, stream, take);
            stream.Units += take;
            // A fetch smaller than the buffer took all that was ready or reached the limit, so the
            // next stream gets its turn. After a full buffer more may be waiting.
            if (take < room) break;
        }
    }
    return true;
}

// Drains until the main stream has the given units, or mainLimit if that is lower. A stall also
// ends with true, so the caller must compare MainUnits to know whether the target was reached.
bool TAcquisitionRun::DrainUntil(TStreamSink& sink, int64_t units, int64_t mainLimit) {
    using Clock = std::chrono::steady_clock;
    // Reading that makes no headway for this long means the stream is stuck.
    constexpr auto Stall = std::chrono::seconds(10);
    auto progress = Clock::now();
    for (int64_t had = MainUnits(); had < std::min(units, mainLimit) && Clock::now() - progress < Stall;) {
        if (!Drain(sink, mainLimit)) return false;
        if (MainUnits() > had) {
            had = MainUnits();
            // The ten seconds start again with each advance, so a slow but moving stream may take
            // far longer in total.
            progress = Clock::now();
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    return !Broke();
}

// The count passed on is in scans or samples, not words; the sink must know the words per scan
// itself.
void TAcquisitionRun::Hand(TStreamSink& sink, const TStream& stream, int32_t units) const {
    if (stream.Kind == ORBENTIX_STREAM_AD) {
        sink.AD(buffer_.data(), units);
    } else if (stream.Kind == ORBENTIX_STREAM_COUNTERS) {
        sink.Counters(buffer_.data(), units);
    } else {
        sink.Ttl(stream.TtlLine, buffer_.data(), units);
    }
}

// The result is always false, so Drain can record the break and leave in one statement.
bool TAcquisitionRun::Break(int32_t status) {
    cardGone_ = status == ORBENTIX_ERR_NOT_OPEN;
    breakText_ = std::string(cardGone_ ? "the card is gone" : "the stream broke off") + " (" + OrbentixStatusText(status) + ")";
    return false;
}

void TAcquisitionRun::Stop() {
    if (stopped_) return;
    stopped_ = true;
    // The CPU time is taken before the acquisition stops, while the thread is still there to be
    // asked.
    if (measurementTask_ >= 0) measurementCpu_ = platform::ThreadCpuSeconds(measurementTask_);
    StopAcquisition(slot_);
}

int64_t TAcquisitionRun::ScansAD() const {
    // A/D can only be the first stream, so looking at the front is enough. Counters may come
    // second, which is why ScansCounters searches.
    return streams_.front().Kind == ORBENTIX_STREAM_AD ? streams_.front().Units : 0;
}

int64_t TAcquisitionRun::ScansCounters() const {
    for (const TStream& stream : streams_)
        if (stream.Kind == ORBENTIX_STREAM_COUNTERS) return stream.Units;
    return 0;
}

// The sum runs over the lines: three lines with 1000 samples each give 3000.
int64_t TAcquisitionRun::SamplesTtl() const {
    int64_t samples = 0;
    for (const TStream& stream : streams_)
        if (stream.TtlLine >= 0) samples += stream.Units;
    return samples;
}

int32_t TAcquisitionRun::FillPercent() const {
    double fullest = 0.0;
    for (const TStream& stream : streams_) {
        const int32_t level = GetStreamLevel(slot_, stream.Kind);
        const int32_t capacity = GetStreamCapacity(slot_, stream.Kind);
        // Streams that report no level or capacity are skipped, and the fullest of the others
        // counts. The added 0.5 rounds to the nearest percent, 49.6 to 50.
        if (level >= 0 && capacity > 0) fullest = std::max(fullest, 100.0 * level / capacity);
    }
    return static_cast<int32_t>(fullest + 0.5);
}

uint64_t TAcquisitionRun::SentFrames() const {
    uint64_t frames = 0;
    Check(GetCardSentFrames(slot_, &frames), "the card cannot tell how many frames it sent");
    return frames;
}

// When the card is gone or the driver gives no answer, the last count obtained is returned instead
// of an error.
uint64_t TAcquisitionRun::DroppedFrames() {
    uint64_t frames = 0;
    if (!cardGone_ && GetDriverDroppedFrames(slot_, &frames) == ORBENTIX_OK) dropped_ = frames;
    return dropped_;
}

bool TSustainedStream::OnRate() const {
    const auto made = static_cast<double>(Made);
    // The frame count must fit the time window, with two frames to spare at each end. Leaving the
    // tolerance aside, a rate of 1000 with 10.0 s shortest and 10.1 s longest allows 9998 to 10102
    // frames.
    return made >= Rate * Shortest * (1 - RateTolerance) - 2 && made <= Rate * Longest * (1 + RateTolerance) + 2;
}

TSustainedStream RunSustainedStream(const TOpenCard& card, const TAcquisitionPlan& plan, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto since = [](Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); };
    TAcquisitionRun run(card, plan);
    TSustainedStream result;
    result.Rate = run.EffectiveRate();
    TStreamSink dropped;
    const auto beforeStart = Clock::now();
    run.Start();
    const auto started = Clock::now();
    bool flowing = true;
    // The break is noted in flowing, so the steps below can tell a stream that ended early from
    // one that ran its full time.
    while (since(started) < seconds && (flowing = run.Drain(dropped, INT64_MAX)))
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (flowing) {
        // The card ran at least from the start's end to the count's beginning, at most from the
        // start's beginning to the count's end.
        result.Shortest = since(started);
        result.Made = run.SentFrames();
        result.Longest = since(beforeStart);
    }
    // Fetches what the card had sent by the count, less the scans that may still be in the
    // pipeline; waiting for those could run into the stall time. INT64_MAX means no limit. A break
    // here shows up in BreakText below.
    if (flowing) run.DrainUntil(dropped, static_cast<int64_t>(result.Made) - TSustainedStream::PipelineScans, INT64_MAX);
    result.ReadSeconds = since(started);
    // The dropped frames are asked for while the acquisition still runs, before Stop ends it.
    result.DroppedFrames = run.DroppedFrames();
    run.Stop();
    result.Arrived = run.MainUnits();
    result.BreakText = run.BreakText();
    return result;
}

}  // namespace orbentix::cli
