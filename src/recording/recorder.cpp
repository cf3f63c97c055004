/*
 * Carries words from the acquisition thread to a file through a bounded queue. Start checks the
 * sizes, opens the sink and launches the threads; Push tags each run with its stream and position
 * and queues it; WriterLoop hands the blocks to the sink in turn. Finish lets the writer drain the
 * queue, joins it, and then writes the end facts. The sink has no lock, because the writer alone
 * uses it until that join. The first sink exception sets a flag that is never cleared, and from
 * then on units are counted as lost instead of written.
 */
#include "recorder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

#include "file_format.h"

namespace orbentix::recording {

using units::TChannelScale;

namespace {

// Tested after each block and each idle wait, so the real gap can be longer by one block's write
// or one IdleWait.
constexpr auto FlushPeriod = std::chrono::seconds(1);
constexpr auto IdleWait = std::chrono::milliseconds(20);

// The enum's order is the index into wordsPerUnit_ and written_, so WordsPerUnit must list its
// values in that same order.
std::size_t KindIndex(TStreamKind kind) { return static_cast<std::size_t>(kind); }

// Block tags: the stream kind in the low byte, a TTL line's place in the info above it.
uint32_t Tag(TStreamKind kind, uint32_t line) { return static_cast<uint32_t>(kind) | line << 8; }

// Words of a unit by stream kind: an A/D scan, a counter scan, a TTL sample; 0 for a stream
// the format does not hold (CSV keeps the A/D scans only).
std::array<int32_t, 3> WordsPerUnit(TFormat format, const TRecordingInfo& info) {
    const bool all = format == TFormat::Hdf5;
    // 16 channels on a 24-bit card make 32 words a scan; 2 counters make 4 words in HDF5 and 0 in
    // CSV, which makes Push ignore them.
    return {static_cast<int32_t>(info.Channels.size()) * (info.Is24BitCard ? 2 : 1), all ? 2 * info.Counters : 0,
            all ? 1 : 0};
}

// Keeps the order of info.Channels, so entry i of every list built here describes the same
// channel.
template <typename T, typename Field>
std::vector<T> PerChannel(const TRecordingInfo& info, Field field) {
    std::vector<T> values;
    for (const TChannelScale& channel : info.Channels) values.push_back(static_cast<T>(channel.*field));
    return values;
}

}  // namespace

std::string UtcIsoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    // floor, unlike a cast, rounds towards the past, so the time of day stays non-negative even
    // before 1970.
    const auto day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(floor<seconds>(time - day));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()));
    return text;
}

// "end_reason" and "complete" appear again in Finish's end facts; the names must stay equal for
// the later values to replace these.
std::vector<TFact> StartFacts(const TRecordingInfo& info) {
    return {
        {"card_name", info.CardName},
        {"serial", info.Serial},
        {"card_type", int64_t{info.CardType}},
        {"firmware", info.Firmware},
        {"rate_asked_hz", info.RateAsked},
        {"rate_effective_hz", info.RateEffective},
        {"ad_code_bits", int64_t{info.Is24BitCard ? 24 : 16}},
        {"channels", PerChannel<int32_t>(info, &TChannelScale::Channel)},
        {"gains", PerChannel<int32_t>(info, &TChannelScale::Gain)},
        {"ranges", PerChannel<int32_t>(info, &TChannelScale::Range)},
        {"modes", PerChannel<int32_t>(info, &TChannelScale::Mode)},
        {"lsb_volts", PerChannel<double>(info, &TChannelScale::LsbVolts)},
        {"lsb_corrections", PerChannel<double>(info, &TChannelScale::LsbCorrection)},
        {"offsets", PerChannel<double>(info, &TChannelScale::Offset)},
        {"scales", PerChannel<double>(info, &TChannelScale::Scale)},
        {"min_volts", PerChannel<double>(info, &TChannelScale::MinVoltage)},
        {"max_volts", PerChannel<double>(info, &TChannelScale::MaxVoltage)},
        {"counters", int64_t{info.Counters}},
        {"ttl_lines", info.TtlLines},
        {"start_time_utc", info.StartTimeUtc},
        {"program_version", info.ProgramVersion},
        // Until the end facts replace them: a file whose program was killed says so.
        {"end_reason", std::string(NotClosedReason)},
        {"complete", false},
    };
}

TRecorder::TStarted TRecorder::Start(const std::string& path, TFormat format, const TRecordingInfo& info,
                                     const TRecorderOptions& options) {
    // Written as a negation so that NaN is refused as well.
    if (!(info.RateEffective > 0)) return {nullptr, "the effective rate must be above 0 Hz"};
    if (format == TFormat::Csv && info.Channels.empty()) return {nullptr, "a CSV recording needs an A/D channel"};
    const auto words = WordsPerUnit(format, info);
    // A block has to hold at least one whole unit of the widest stream. The default 131072 words
    // hold 4096 scans of 32 words.
    const int32_t widest = *std::max_element(words.begin(), words.end());
    if (options.QueueBlocks < 1 || options.ChunkScans < 1) return {nullptr, "no queue block or no scan per chunk"};
    if (options.BlockWords < widest) {
        return {nullptr, "a queue block of " + std::to_string(options.BlockWords) + " words cannot hold a scan of " +
                             std::to_string(widest) + " words"};
    }
    // The sink and the recorder both get this copy, so they agree on the start time.
    TRecordingInfo stamped = info;
    if (stamped.StartTimeUtc.empty()) stamped.StartTimeUtc = UtcIsoTime(std::chrono::system_clock::now());
    try {
        // Opened before any thread exists, so a failure here has nothing to stop.
        auto sink = format == TFormat::Hdf5 ? OpenHdf5File(path, stamped, options) : OpenCsvFile(path, stamped, options);
        std::unique_ptr<TRecorder> recorder(new TRecorder(std::move(sink), format, stamped, options));
        // The threads keep a plain pointer, which stays valid when the unique_ptr is moved to the
        // caller because the object itself does not move.
        recorder->populating_ = std::thread([r = recorder.get()] { r->queue_.Populate(); });
        // If this thread cannot start, unwinding destroys the recorder and Finish joins the other
        // one, hence its joinable tests.
        recorder->writer_ = std::thread([r = recorder.get()] { r->WriterLoop(); });
        return {std::move(recorder), ""};
    } catch (const std::exception& e) {
        return {nullptr, e.what()};
    }
}

// pushed_ has slot 0 for A/D, slot 1 for counters and one more per TTL line: lines {3, 5} give
// four slots.
TRecorder::TRecorder(std::unique_ptr<TSink> sink, TFormat format, const TRecordingInfo& info,
                     const TRecorderOptions& options)
    : sink_(std::move(sink)), info_(info),
      wordsPerUnit_(WordsPerUnit(format, info)),
      queue_(options.QueueBlocks, static_cast<std::size_t>(options.BlockWords)),
      pushed_(2 + info.TtlLines.size(), 0) {}

// The threads must be joined before the members they use go away; destroying a joinable
// std::thread would end the program.
TRecorder::~TRecorder() { Finish("closed"); }

void TRecorder::PushAD(const uint16_t* words, int32_t scans) { Push(TStreamKind::AD, 0, words, scans); }

void TRecorder::PushCounters(const uint16_t* words, int32_t scans) { Push(TStreamKind::Counters, 0, words, scans); }

void TRecorder::PushTtl(int32_t line, const uint16_t* words, int32_t samples) {
    const auto found = std::find(info_.TtlLines.begin(), info_.TtlLines.end(), line);
    if (found == info_.TtlLines.end()) return;
    Push(TStreamKind::Ttl, static_cast<uint32_t>(found - info_.TtlLines.begin()), words, samples);
}

void TRecorder::Push(TStreamKind kind, uint32_t line, const uint16_t* words, int32_t units) {
    const int32_t wordsPerUnit = wordsPerUnit_[KindIndex(kind)];
    // Ignored runs leave before the count below, so they do not shift the positions of later
    // blocks.
    if (units <= 0 || wordsPerUnit == 0 || words == nullptr || finished_.load(std::memory_order_acquire)) return;
    int64_t& pushed = pushed_[kind == TStreamKind::Ttl ? 2 + line : KindIndex(kind)];
    const int64_t first = pushed;
    // Advanced before it is known whether the run will be kept: if units 0 to 999 are lost, the
    // next block still starts at 1000.
    pushed += units;
    if (failed_.load(std::memory_order_acquire)) {
        lostAfterFailure_.fetch_add(units, std::memory_order_relaxed);
        return;
    }
    queue_.Push(Tag(kind, line), static_cast<uint64_t>(first), words, units, wordsPerUnit);
    // Without the lock: a wake-up that misses the writer's wait costs it one IdleWait at most.
    wake_.notify_one();
}

void TRecorder::WriterLoop() {
    auto lastFlush = std::chrono::steady_clock::now();
    bool unflushed = false;
    // A file flushed once a second survives a killed program with all but its last second
    // (and what was still queued), busy or idle.
    const auto flushWhenDue = [&] {
        const auto now = std::chrono::steady_clock::now();
        // unflushed keeps an idle recording from flushing again and again with nothing new.
        if (!unflushed || now - lastFlush < FlushPeriod || Failed()) return;
        lastFlush = now;
        unflushed = false;
        try {
            sink_->Flush();
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    };
    TBlockQueue::TBlock block;
    for (;;) {
        // Stopping is read before the queue, so a block pushed before Finish is always seen.
        const bool stopping = stopping_.load(std::memory_order_acquire);
        if (queue_.Front(block)) {
            Write(block);
            // Released only after Write, so the block's words stay untouched while the sink reads
            // them.
            queue_.Pop();
            unflushed = true;
            // Needed here too, since a queue that never runs empty would not reach the call below.
            flushWhenDue();
            continue;
        }
        flushWhenDue();
        // Reached only with an empty queue, so everything queued is written or counted as lost
        // before the thread ends.
        if (stopping) {
            timespec cpu{};
            // This clock measures the calling thread, so it has to be read here and not in Finish.
            if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu) == 0) writerCpuSeconds_ = cpu.tv_sec + cpu.tv_nsec * 1e-9;
            return;
        }
        std::unique_lock lock(wakeMutex_);
        // The time-out also brings the loop back to flushWhenDue when the producer goes quiet.
        wake_.wait_for(lock, IdleWait, [this] { return stopping_.load() || queue_.Queued() > 0; });
    }
}

void TRecorder::Write(const TBlockQueue::TBlock& block) {
    // After a failure the blocks are still taken and counted, so the queue keeps draining and
    // Finish can end.
    if (Failed()) {
        lostAfterFailure_.fetch_add(block.Units, std::memory_order_relaxed);
        return;
    }
    // Undoes Tag: place 1 of the TTL lines is 1 << 8 | 2 = 258, which gives back kind 2 here and
    // place 1 below.
    const auto kind = static_cast<TStreamKind>(block.Tag & 0xFF);
    try {
        switch (kind) {
        case TStreamKind::AD: sink_->WriteAD(block.First, block.Words, block.Units); break;
        case TStreamKind::Counters: sink_->WriteCounters(block.Words, block.Units); break;
        case TStreamKind::Ttl: sink_->WriteTtl(block.Tag >> 8, block.Words, block.Units); break;
        }
        // Counted once the sink has returned; a block whose write throws counts as lost in full.
        written_[KindIndex(kind)].fetch_add(block.Units, std::memory_order_relaxed);
    } catch (const std::exception& e) {
        Fail(e.what());
        lostAfterFailure_.fetch_add(block.Units, std::memory_order_relaxed);
    }
}

void TRecorder::Finish(const std::string& reason, uint64_t droppedFrames) {
    // Held to the end, so a second caller waits until the file is closed instead of returning
    // early.
    const std::lock_guard finishing(finishMutex_);
    if (finished_.exchange(true)) return;
    {
        // Under the lock, so the writer cannot check stopping_ and then sleep through the wake.
        const std::lock_guard lock(wakeMutex_);
        stopping_.store(true, std::memory_order_release);
    }
    wake_.notify_one();
    // From here on the sink belongs to this thread and the writer's counts are final.
    if (writer_.joinable()) writer_.join();
    if (populating_.joinable()) populating_.join();
    if (!Failed()) {
        try {
            // Flushed before `complete` is worked out, so that a failure here still reaches the
            // end facts.
            sink_->Flush();
        } catch (const std::exception& e) {
            Fail(e.what());
        }
    }
    const bool complete = ScansLost() == 0 && droppedFrames == 0 && !Failed();
    const std::vector<TFact> endFacts = {
        {"end_reason", reason},
        {"scans_ad", ScansWritten(TStreamKind::AD)},
        {"scans_counters", ScansWritten(TStreamKind::Counters)},
        {"samples_ttl", ScansWritten(TStreamKind::Ttl)},
        {"scans_lost", ScansLost()},
        {"frames_dropped", static_cast<int64_t>(droppedFrames)},
        {"complete", complete},
    };
    try {
        // Tried even after a failure, so the file can still record its reason and losses.
        sink_->Close(endFacts);
        // Set only once Close succeeded; if it throws, Complete() stays false whatever the facts
        // said.
        complete_.store(complete);
    } catch (const std::exception& e) {
        if (!Failed()) Fail(e.what());
    }
    sink_.reset();
}

int64_t TRecorder::ScansWritten(TStreamKind kind) const {
    return written_[KindIndex(kind)].load(std::memory_order_relaxed);
}

// Adds up units of different streams: 100 A/D scans and 50 TTL samples arriving after a failure
// read as 150.
int64_t TRecorder::ScansLost() const {
    return queue_.Dropped() + lostAfterFailure_.load(std::memory_order_relaxed);
}

// Pairs with the release store in Fail: whoever sees true also finds the error text in place.
bool TRecorder::Failed() const { return failed_.load(std::memory_order_acquire); }

std::string TRecorder::Error() const {
    const std::lock_guard lock(errorMutex_);
    return error_;
}

bool TRecorder::Complete() const { return complete_.load(); }

// A snapshot; the producer and the writer may change it at once.
int32_t TRecorder::FreeBlocks() const { return queue_.Capacity() - queue_.Queued(); }

void TRecorder::Fail(const std::string& text) {
    {
        const std::lock_guard lock(errorMutex_);
        // Later failures are often consequences of the first, so the first text is kept.
        if (error_.empty()) error_ = text;
    }
    failed_.store(true, std::memory_order_release);
}

}  // namespace orbentix::recording
