/*
 * Moves a card's measurement stream from the driver into the A/D and counter FIFOs and the TTL
 * sink, on a worker thread. BuildRoutes comes first: it turns the acquisition's setup into a
 * snapshot and one route per part of a frame, which the thread then works from. StartStreaming and
 * EnableInput let the passes begin. A pass asks the driver how much is waiting, drops the leading
 * words, trims the amount to the room in the targets and reads it in chunks, straight into a
 * FIFO's memory or through the read buffer. StopStreaming ends the passes and parks the thread.
 */
#include "acquisition/measurement_processor.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "acquisition/acquisition_slot.h"
#include "acquisition/converter_family.h"
#include "card/board.h"
#include "card/register_map.h"
#include "card/register_access.h"
#include "driver/command_exchange.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "protocol/driver_requests.h"
#include "types/level1_types.h"

namespace orbentix::acquisition {

namespace {

// Status and read results carry flags and a byte count in one word. Both flags are tested, so a
// word of 0 is refused as well; the count may be masked out only after this check.
bool IsValidStatus(uint32_t word) {
    return (word & protocol::StreamValidBit) != 0 && (word & protocol::StreamInvalidBit) == 0;
}

// A pass that cannot go on: the stream stops until it is started again.
constexpr int32_t StreamBroken = -3;

// A null sink counts as one without lines or words, so the frame layout needs no separate check.
int32_t TtlLines(const TTLStreamSink* sink) { return sink ? sink->StreamLineCount() : 0; }
int32_t TtlWords(const TTLStreamSink* sink) { return sink ? sink->StreamWords() : 0; }

// Until WakeBytes are due, within 1..MaxWakeMs; every buffer on the way holds seconds.
int32_t WakeInterval(int32_t rateHz, int32_t frameBytes) {
    const double bytesPerMs = double(rateHz) * frameBytes / 1000.0;
    // Also keeps the division below from running on a zero rate or an empty frame.
    if (bytesPerMs <= 0) return TMeasurementProcessor::MaxWakeMs;
    const double ms = double(TMeasurementProcessor::WakeBytes) / bytesPerMs;
    // The lower bound keeps the cast, which drops the fraction, from giving 0 and so a loop
    // without a pause.
    return static_cast<int32_t>(std::clamp(ms, 1.0, double(TMeasurementProcessor::MaxWakeMs)));
}

}  // namespace

TMeasurementProcessor::TMeasurementProcessor(int32_t slot)
    : slot_(slot), readBuffer_(ReadBufferSize) {
    // Before the thread starts, so that Execute finds a defined state on its first turn.
    Reset();
    thread_ = std::thread([this] { Execute(); });
}

TMeasurementProcessor::~TMeasurementProcessor() {
    StopStreaming();
    // Set before Unpark: that call then takes the lock and notifies, so a thread about to wait
    // cannot miss the flag. WaitWhileParked returns false and Execute ends, which join needs.
    terminated_ = true;
    Unpark();
    thread_.join();
}

// Back to Idle with the busy mark cleared, whoever had set it. If the card is not open the slot
// number is given up too, and later calls on this object no longer refer to that card.
int32_t TMeasurementProcessor::Reset() {
    state_ = State::Idle;
    {
        std::lock_guard lock(busyLock_);
        busy_ = false;
    }
    inputActive_ = false;
    if (!driver::IsCardOpen(slot_)) {
        slot_ = -1;
        return ORBENTIX_ERR_NOT_OPEN;
    }
    return ORBENTIX_OK;
}

// ---- thread parking: "suspend" and "resume" take effect at the top of the loop ------------

void TMeasurementProcessor::Park() {
    // Blocks the caller until the worker has reached WaitWhileParked, so it must not be called on
    // the worker itself, which would wait for its own arrival. Once it returns, no pass is under
    // way.
    std::unique_lock lock(parkLock_);
    parkRequested_ = true;
    // Each turn of the loop is short, so the thread reaches the top of it soon.
    parkChanged_.wait(lock, [this] { return parked_ || terminated_; });
}

void TMeasurementProcessor::Unpark() {
    {
        std::lock_guard lock(parkLock_);
        parkRequested_ = false;
    }
    parkChanged_.notify_all();
}

bool TMeasurementProcessor::Parked() const {
    std::lock_guard lock(parkLock_);
    return parked_;
}

// The worker's side of Park and Unpark, called between turns only, so a pass is never interrupted
// halfway. The first notify wakes Park, the wait then holds until Unpark or the end. False tells
// Execute to leave its loop.
bool TMeasurementProcessor::WaitWhileParked() {
    std::unique_lock lock(parkLock_);
    if (parkRequested_ && !terminated_) {
        parked_ = true;
        parkChanged_.notify_all();
        parkChanged_.wait(lock, [this] { return !parkRequested_ || terminated_; });
        parked_ = false;
    }
    return !terminated_;
}

void TMeasurementProcessor::Execute() {
    while (WaitWhileParked()) {
        switch (state_.load()) {
            case State::Prepared:
                std::this_thread::yield();
                break;
            case State::StopRequested:
                inputActive_ = false;
                state_ = State::Stopped;
                break;
            case State::StartRequested:
                state_ = State::Running;
                break;
            case State::Running:
                // A busy slot skips the pass; a failing one ends the stream; the pause keeps the
                // thread from spinning until somebody stops it.
                if (EnterBusy() == 0) {
                    if (ServicePass() != 0) {
                        // Taken before any other platform call can replace it, and stored before
                        // broken_ is set, because DeviceGone looks at broken_ first and then
                        // trusts this code.
                        breakError_ = platform::GetLastError();
                        broken_ = true;
                        state_ = State::StopRequested;
                    }
                    LeaveBusy();
                }
                // Slept after LeaveBusy, so others can claim the slot between passes.
                platform::SleepMs(static_cast<uint32_t>(snapshot_.wakeMs));
                break;
            default:  // Idle, Stopped
                platform::SleepMs(5);
                break;
        }
    }
}

// ---- control from the GUI thread ------------------------------------------------------------

int32_t TMeasurementProcessor::StartStreaming() {
    if (state_ == State::Running) return ORBENTIX_OK;
    // The card is switched on first; if the register write fails the state stays as it was and the
    // thread is not woken.
    if (card::SetRegister(slot_, card::STREAM_RUN, 2) != ORBENTIX_DONE) return ORBENTIX_ERR_TRANSFER;
    // Set before Unpark, so the first turn after parking already sees the request. Passes still do
    // nothing until EnableInput has been called.
    state_ = State::StartRequested;
    Unpark();
    return ORBENTIX_OK;
}

int32_t TMeasurementProcessor::EnableInput() {
    if (!driver::IsCardOpen(slot_)) return ORBENTIX_ERR_NOT_OPEN;
    const TAcquisitionSlot* acq = AcquisitionAt(slot_);
    // Both values go into the frame arithmetic of the passes. Call this after BuildRoutes, which
    // switches the input off again.
    if (acq->FrameBytes == 0 || acq->SampleRateHz <= 0) return ORBENTIX_ERR_TRANSFER;
    inputActive_ = true;
    return ORBENTIX_OK;
}

int32_t TMeasurementProcessor::DisableInput() {
    inputActive_ = false;
    return ORBENTIX_OK;
}

int32_t TMeasurementProcessor::StopStreaming() {
    inputActive_ = false;
    if (state_ == State::Running) {
        state_ = State::StopRequested;
        // Waits for the worker to confirm, for at most 1000 naps of 1 ms; Park below then waits
        // without a limit.
        for (int i = 0; i < 1000 && state_ != State::Stopped; ++i) platform::SleepMs(1);
    }
    // Whatever the state, the thread ends up parked: a stream that stopped itself (a failed
    // pass) leaves no thread turning behind it.
    Park();
    return ORBENTIX_OK;
}

// A try-lock that never waits for the slot: the mutex guards only the flag, and a second caller
// gets an error at once. Only a caller that got ORBENTIX_OK should call LeaveBusy, since the flag
// does not record its owner.
int32_t TMeasurementProcessor::EnterBusy() {
    std::lock_guard lock(busyLock_);
    if (busy_) return ORBENTIX_ERR_TRANSFER;
    busy_ = true;
    return ORBENTIX_OK;
}

int32_t TMeasurementProcessor::LeaveBusy() {
    std::lock_guard lock(busyLock_);
    busy_ = false;
    return ORBENTIX_OK;
}

// ---- the frame description -------------------------------------------------------------------

int32_t TMeasurementProcessor::BuildRoutes() {
    if (!driver::IsCardOpen(slot_)) return ORBENTIX_ERR_NOT_OPEN;
    TAcquisitionSlot& acq = *AcquisitionAt(slot_);
    const TConverterRules& converter = ConverterRulesOf(*card::BoardAt(slot_));
    TTLStreamSink* ttl = acq.TtlSink;

    // The order in which the parts are added is their order inside a frame, and the offsets below
    // follow from it.
    routeCount_ = 0;
    auto addTtl = [&] {
        if (TtlLines(ttl) <= 0) return;
        const int32_t words = ttl->StreamWords();
        routes_[routeCount_++] = {TStreamRoute::KindTtl, TStreamRoute::FormatTtl, nullptr, ttl, 2 * words, words};
    };
    auto addCounters = [&] {
        if (acq.CounterChannelCount <= 0) return;
        routes_[routeCount_++] = {TStreamRoute::KindCounters, TStreamRoute::FormatFifo, &acq.CtFifo, nullptr,
                                  4 * acq.CounterChannelCount, 2 * acq.CounterChannelCount};
    };
    auto addAd = [&] {
        if (acq.ScanCount > 0) {
            TStreamRoute route{TStreamRoute::KindAd, TStreamRoute::FormatFifo, &acq.AdFifo, nullptr,
                               2 * acq.ScanCount, acq.ScanCount};
            // The dummy channel's words still take up room in each frame, so the route stays in
            // the list, but without a target.
            if (acq.DummyAdChannel) {
                route.Format = TStreamRoute::FormatSkip;
                route.Fifo = nullptr;
            }
            routes_[routeCount_++] = route;
        }
        // Cleared even when no A/D channel is listed, so nothing of an earlier setup is left over.
        prefixBytes_ = 0;
        demuxer_ = TDataDemuxer{};
        if (converter.InterleavesConverters() && (acq.GroupACount > 0 || acq.GroupBCount > 0)) {
            // Bytes per frame that are not A/D. With 2 counters and 1 TTL word: 2 * (2 * 2 + 1) =
            // 10.
            const int32_t other = 2 * ((acq.CounterChannelCount > 0 ? 2 * acq.CounterChannelCount : 0) +
                                       (TtlLines(ttl) > 0 ? TtlWords(ttl) : 0));
            BuildReordering(acq.GroupACount, acq.GroupBCount, acq.ScanCount, other);
        }
    };
    if (converter.AdPartLeads()) {
        addAd();
        addCounters();
        addTtl();
    } else {
        addTtl();
        addCounters();
        addAd();
    }
    // Room for one chunk's parts per FIFO or TTL route, taken now rather than on the stream path.
    int32_t offset = 0;
    // The same limits as in Reorder and ReorderParts, so a chunk gathered through the staging
    // areas gets the same word order as one reordered in place.
    const bool reorders = demuxer_.SegmentCount > 0 && demuxer_.WordSource.size() <= MaxReorderedWords;
    for (int32_t i = 0; i < routeCount_; ++i) {
        const auto index = static_cast<std::size_t>(i);
        TStreamRoute& route = routes_[index];
        route.Offset = offset;
        // Skipped routes count as well. With 1 TTL word, 2 counters and 4 A/D channels, TTL first,
        // the offsets are 0, 2 and 10 in a frame of 18 bytes.
        offset += route.Bytes;
        const bool skipped = route.Format == TStreamRoute::FormatSkip;
        // A route's share of a chunk is never larger than the chunk itself, so ChunkBytes is
        // enough for any frame layout.
        staging_[index].resize(skipped ? 0 : static_cast<std::size_t>(ChunkBytes));
        std::vector<uint16_t>& gather = gathers_[index];
        gather.resize(skipped ? 0 : static_cast<std::size_t>(route.Words));
        for (std::size_t w = 0; w < gather.size(); ++w) {
            const bool reordered = reorders && route.Kind == TStreamRoute::KindAd && route.Bytes <= demuxer_.FrameCopyLength &&
                                   w < demuxer_.WordSource.size();
            // The position in the whole frame, in words: an A/D part at offset 10 starts at word
            // 5, and a WordSource entry of 3 gives 8.
            gather[w] = static_cast<uint16_t>(route.Offset / 2 + (reordered ? demuxer_.WordSource[w] : w));
        }
    }
    const driver::TUSBAdapter& adapter = *driver::OpenAdapterAt(slot_);
    // The passes use this copy and not the acquisition's fields, so a change to the setup takes
    // effect only with the next BuildRoutes.
    snapshot_ = Snapshot{adapter.Devices, adapter.Handle, acq.FrameBytes, acq.ScanCount, acq.CounterChannelCount,
                         TtlWords(ttl), WakeInterval(acq.SampleRateHz, acq.FrameBytes),
                         acq.AdFifo.Buffer != nullptr ? &acq.AdFifo : nullptr, acq.CtFifo.Buffer != nullptr ? &acq.CtFifo : nullptr, ttl};
    inputActive_ = false;
    ioctlFailures_ = 0;
    breakError_ = 0;
    broken_ = false;
    // Last, once routes, staging areas and snapshot are complete.
    state_ = State::Prepared;
    return ORBENTIX_OK;
}

// Works out three things: the segments that sort the two groups' words, the bytes to drop at the
// start of the stream, and the rotation left after that. Samples land with all of A first, then B.
// For nA = 3, nB = 1 the stream is A0 B0 A1 A2 and the segments (destination, source, bytes) are
// (0,0,2), (6,2,2), (2,4,4). At least one group must have a sample, as BuildRoutes ensures, or the
// division by m fails.
void TMeasurementProcessor::BuildReordering(int32_t nA, int32_t nB, int32_t scanCount, int32_t other) {
    // The interleaved order A0 B0 A1 B1 ..., a group without a sample left simply absent; one
    // segment per run of one group's samples.
    int32_t source = 0, a = 0, b = 0;
    TDemuxSegment* run = nullptr;
    bool runIsA = false;
    for (int32_t j = 0; j < 8; ++j) {
        for (const bool isA : {true, false}) {
            if (j >= (isA ? nA : nB)) continue;
            if (run == nullptr || runIsA != isA) {
                demuxer_.Segments.push_back({isA ? 2 * a : 2 * nA + 2 * b, source, 0});
                // Fetched again after each push_back, which may move the elements.
                run = &demuxer_.Segments.back();
                runIsA = isA;
            }
            run->ByteCount += 2;
            source += 2;
            (isA ? a : b) += 1;
        }
    }
    demuxer_.SegmentCount = static_cast<int32_t>(demuxer_.Segments.size());
    demuxer_.FrameCopyLength = 2 * scanCount;

    // Folds segments and rotation into one table: entry i names the frame word that belongs at
    // place i. It must run after Rotation is set. In the example above with scanCount 4 and a
    // rotation of 2 bytes (1 word), the table becomes 1, 3, 0, 2.
    const auto foldMap = [this, scanCount] {
        const int32_t rotationWords = demuxer_.Rotation > 0 && demuxer_.Rotation < demuxer_.FrameCopyLength
                                          ? demuxer_.Rotation / 2
                                          : 0;
        auto& map = demuxer_.WordSource;
        map.resize(static_cast<std::size_t>(scanCount));
        // Identity first, so a place that no segment covers keeps its own word.
        for (int32_t i = 0; i < scanCount; ++i) map[static_cast<std::size_t>(i)] = static_cast<uint16_t>(i);
        for (const TDemuxSegment& seg : demuxer_.Segments)
            for (int32_t k = 0; k < seg.ByteCount / 2 && seg.Dest / 2 + k < scanCount; ++k)
                map[static_cast<std::size_t>(seg.Dest / 2 + k)] =
                    static_cast<uint16_t>((seg.Source / 2 + k + rotationWords) % scanCount);
    };
    // Where the stream starts inside the converters' pipeline.
    const int32_t m = std::max(nA, nB);
    // With the longer group at 1, 2 or 4 samples, 4 divides evenly and only the other parts of q
    // frames are dropped; at 3 a remainder of 1 is left; above 4, q is 0 and the second
    // calculation applies.
    const int32_t q = 4 / m, r = 4 % m;
    if (q > 0) {
        prefixBytes_ = other * q;
        if (r > 0) {
            // For m = 3, scanCount 4 and other = 10: 10 + 10 + 2 * 3 = 26 bytes are dropped and
            // the rotation is 2 bytes.
            prefixBytes_ += other + 2 * (scanCount - r);
            demuxer_.Rotation = 2 * r;
        }
        foldMap();
        return;
    }
    prefixBytes_ = other;
    // k counts the A/D words to drop: one for each group in use, then one or two for each step
    // beyond five samples. For nA = nB = 8 it starts at 2, extra is 3 and each step adds 2, giving
    // 8: 16 bytes are dropped after the other parts and the rotation is 2 * (16 - 8) = 16 bytes.
    int32_t k = (nA > 0 ? 1 : 0) + (nB > 0 ? 1 : 0);
    if (nA > 5 || nB > 5) {
        const bool aLonger = nB < nA;
        const int32_t extra = aLonger ? nA % 5 : nB % 5;
        const int32_t shorter = aLonger ? nB : nA;
        for (int32_t i = 0; i < extra; ++i) k += shorter > i + 1 ? 2 : 1;
    }
    prefixBytes_ += 2 * k;
    demuxer_.Rotation = 2 * (scanCount - k);
    foldMap();
}

void TMeasurementProcessor::Reorder(uint8_t* frame) {
    const TDataDemuxer& d = demuxer_;
    const std::size_t words = d.WordSource.size();
    if (d.SegmentCount == 0 || words > MaxReorderedWords) return;  // a rotation alone is never copied back
    auto* part = reinterpret_cast<uint16_t*>(frame);
    // The frame is rewritten in place, so its words are copied out first; otherwise a word could
    // be overwritten before it is read. The array's fixed size is why longer tables are turned
    // away above.
    uint16_t in[MaxReorderedWords];
    for (std::size_t i = 0; i < words; ++i) in[i] = part[i];
    for (std::size_t i = 0; i < words; ++i) part[i] = in[d.WordSource[i]];
}

// Takes the buffer as A/D parts lying back to back, stride bytes each, so it suits only frames
// without other parts. An incomplete part at the end is left as it is.
void TMeasurementProcessor::ReorderParts(uint8_t* parts, int32_t bytes, int32_t stride) {
    if (demuxer_.SegmentCount == 0 || stride > demuxer_.FrameCopyLength) return;
    for (int32_t at = 0; at + stride <= bytes; at += stride) Reorder(parts + at);
}

namespace {

// Each frame's words at `from` (frame word positions), one frame after the other. The common
// part sizes have their loop unrolled with the positions held in registers: a gather per word
// through the vector cost more than the copy.
template <std::size_t Words>
void GatherFixed(const uint16_t* frame, int32_t frames, int32_t frameWords, const uint16_t* from, uint16_t* to) {
    // A local copy: from and to have the same element type, so without it the compiler would have
    // to allow for a store through to changing the positions.
    std::array<uint16_t, Words> at;
    std::copy_n(from, Words, at.begin());
    for (int32_t f = 0; f < frames; ++f, frame += frameWords, to += Words)
        for (std::size_t w = 0; w < Words; ++w) to[w] = frame[at[w]];
}

// A part whose words lie in frame order: a copy of fixed size per frame.
template <std::size_t Words>
void CopyFixed(const uint16_t* frame, int32_t frames, int32_t frameWords, uint16_t first, uint16_t* to) {
    frame += first;
    for (int32_t f = 0; f < frames; ++f, frame += frameWords, to += Words) std::memcpy(to, frame, Words * sizeof(uint16_t));
}

#if defined(__x86_64__) || defined(__i386__)
// The 16 A/D words of a dual-converter frame put in scan-list order with two byte shuffles, one
// over the words as they lie and one over their 128-bit halves swapped. Every word comes from the
// 16 that begin at `first` (an A/D part's own).
[[gnu::target("avx2")]] void Permute16Avx2(const uint16_t* frame, int32_t frames, int32_t frameWords,
                                           const uint16_t* from, uint16_t first, uint16_t* to) {
    alignas(32) uint8_t same[32], swapped[32];
    for (int w = 0; w < 16; ++w) {
        // Place within the part, 0..15. The byte shuffle cannot cross the 128-bit halves, so a
        // word that changes halves is fetched from the swapped copy. If place 1 wants word 8, same
        // gets 0x80 twice and swapped gets bytes 0 and 1, where word 8 lies after the swap.
        const int source = from[w] - first;
        const bool sameHalf = source / 8 == w / 8;
        for (int b = 0; b < 2; ++b) {
            const auto inHalf = static_cast<uint8_t>(2 * (source % 8) + b);
            same[2 * w + b] = sameHalf ? inHalf : 0x80;  // 0x80: a zero byte
            swapped[2 * w + b] = sameHalf ? 0x80 : inHalf;
        }
    }
    const __m256i sameMask = _mm256_load_si256(reinterpret_cast<const __m256i*>(same));
    const __m256i swappedMask = _mm256_load_si256(reinterpret_cast<const __m256i*>(swapped));
    frame += first;
    for (int32_t f = 0; f < frames; ++f, frame += frameWords, to += 16) {
        const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(frame));
        // 0x4E picks the 64-bit quarters 2, 3, 0, 1, which exchanges the two halves.
        const __m256i halvesSwapped = _mm256_permute4x64_epi64(words, 0x4E);
        // For each byte one of the two shuffles yields zero, so the OR merges them without mixing
        // values.
        const __m256i ordered = _mm256_or_si256(_mm256_shuffle_epi8(words, sameMask), _mm256_shuffle_epi8(halvesSwapped, swappedMask));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), ordered);
    }
}

// The processor is asked once. Gather must check this before calling Permute16Avx2, whose
// instructions fault on a processor without them.
bool HasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#else
bool HasAvx2() { return false; }
// Never reached, as HasAvx2 is false here; it lets Gather compile unchanged.
void Permute16Avx2(const uint16_t*, int32_t, int32_t, const uint16_t*, uint16_t, uint16_t*) {}
#endif

// Picks the cheapest way to collect a route's words. Positions 3, 4, 5, 6 are consecutive and
// become a block copy from word 3; 4, 6, 3, 5 need a lookup per word. BuildRoutes gives only the
// A/D part an order of its own, so other parts are always consecutive.
void Gather(const uint16_t* frame, int32_t frames, int32_t frameWords, const std::vector<uint16_t>& from, uint16_t* to) {
    if (from.empty()) return;
    const uint16_t first = *std::min_element(from.begin(), from.end());
    bool inOrder = true;
    for (std::size_t w = 0; w < from.size(); ++w) inOrder = inOrder && from[w] == first + w;
    if (inOrder) {
        switch (from.size()) {
        case 1: return CopyFixed<1>(frame, frames, frameWords, first, to);
        case 2: return CopyFixed<2>(frame, frames, frameWords, first, to);
        case 4: return CopyFixed<4>(frame, frames, frameWords, first, to);
        case 8: return CopyFixed<8>(frame, frames, frameWords, first, to);
        case 16: return CopyFixed<16>(frame, frames, frameWords, first, to);
        default: break;
        }
    }
    switch (from.size()) {
    case 4: return GatherFixed<4>(frame, frames, frameWords, from.data(), to);
    case 8: return GatherFixed<8>(frame, frames, frameWords, from.data(), to);
    case 16:
        if (HasAvx2()) return Permute16Avx2(frame, frames, frameWords, from.data(), first, to);
        return GatherFixed<16>(frame, frames, frameWords, from.data(), to);
    // Any other size, consecutive or not, ends up here.
    default:
        for (int32_t f = 0; f < frames; ++f, frame += frameWords)
            for (const uint16_t at : from) *to++ = frame[at];
    }
}

}  // namespace

// ---- the measurement thread's work ----------------------------------------------------------

int32_t TMeasurementProcessor::ServicePass() {
    if (state_ != State::Running || !inputActive_) return 0;
    const Snapshot& s = snapshot_;
    // No part has a word to deliver, which is not an error: the stream goes on.
    if (s.scanCount <= 0 && s.counterCount <= 0 && s.ttlWords <= 0) return 0;
    return ReadStream() != 0 ? StreamBroken : ORBENTIX_OK;
}

// Tells a vanished device from other reasons for a broken stream. It stays false while the stream
// runs, and BuildRoutes clears the record it rests on.
bool TMeasurementProcessor::DeviceGone() const {
    if (!broken_) return false;
    const uint32_t error = breakError_.load();
    return error == platform::error::DeviceNotConnected || error == platform::error::FileNotFound ||
           error == platform::error::InvalidHandle || error == platform::error::BadUnit;
}

// Call it directly after the failed read, while the last error is still that of the read.
// ServicePass turns either result into StreamBroken; Execute keeps the error code itself.
int32_t TMeasurementProcessor::ReadFailure() const {
    switch (platform::GetLastError()) {
        case platform::error::InvalidFunction:
        case platform::error::FileNotFound:
        case platform::error::InvalidHandle:
        case platform::error::BadUnit:
        case platform::error::NotReady:
        case platform::error::BadCommand:
        case platform::error::Unsuccessful:
            return ORBENTIX_ERR_NOT_OPEN;
        default: return ORBENTIX_REQUEST_FAILED;
    }
}

int32_t TMeasurementProcessor::ReadStream() {
    const Snapshot& s = snapshot_;
    if (!s.devices) return StreamBroken;
    const int32_t frameBytes = s.frameBytes;
    // A frame larger than one read would not fit the read buffer.
    if (frameBytes <= 0 || routeCount_ == 0 || frameBytes > ChunkBytes) return StreamBroken;
    platform::DeviceSystem& devices = *s.devices;
    const platform::DeviceHandle handle = s.handle;

    uint32_t status = 0, returned = 0;
    if (!devices.Control(handle, protocol::request::StreamStatus, nullptr, 0, &status, sizeof status, &returned)) {
        // Only failures in a row count: five are tolerated, the sixth ends the stream, and a
        // success resets the count.
        if (++ioctlFailures_ > 5) return StreamBroken;
        platform::DebugOutput("[ORBENTIX] i/o control failed (" + std::to_string(ioctlFailures_) + "/5)");
        return 0;
    }
    ioctlFailures_ = 0;
    if (!IsValidStatus(status)) return StreamBroken;
    int64_t waiting = status & protocol::StreamStatusCountMask;
    // Less than one frame is no error; the next pass asks again.
    if (waiting < frameBytes) return 0;

    uint8_t* buffer = readBuffer_.data();
    // prefixBytes_ is a member, so a prefix that arrives in pieces is dropped over several passes.
    // Frame boundaries hold only once it has reached 0.
    while (prefixBytes_ > 0) {
        uint32_t count = 0;
        const auto want = static_cast<uint32_t>(std::min<int32_t>(prefixBytes_, ReadBufferSize));
        if (!devices.Read(handle, buffer, want, &count)) return ReadFailure();
        if (!IsValidStatus(count)) return StreamBroken;
        const int32_t got = static_cast<int32_t>(count & protocol::StreamReadCountMask);
        // A count of 0 ends the pass quietly; a single byte is passed on as a nonzero result and
        // breaks the stream, because the data consists of 16-bit words.
        if (got < 2) return got;
        prefixBytes_ -= got;
        std::string line = "[S]: ";
        for (int32_t i = 0; i + 1 < got; i += 2) {
            // Four hex digits, a blank and the terminating zero.
            char word[6];
            std::snprintf(word, sizeof word, "%04X ", buffer[i] | buffer[i + 1] << 8);
            line += word;
        }
        platform::DebugOutput(line);
        waiting -= got;
        if (waiting < frameBytes) return 0;
    }

    // Starts as the byte count, which is never below the number of frames, and is then cut to what
    // each target can take. Room for 1000 A/D words with 16 channels allows 62 frames.
    int64_t n = waiting;
    if (s.scanCount > 0 && s.adFifo != nullptr) {
        const int64_t room = FifoFreeSpace(s.adFifo);
        if (n * s.scanCount > room) n = room / s.scanCount;
    }
    if (s.ttl != nullptr && s.ttlWords > 0) {
        const int64_t room = s.ttl->StreamFreeWords();
        if (n > room) n = room;
    }
    if (s.counterCount > 0 && s.ctFifo != nullptr) {
        const int64_t room = FifoFreeSpace(s.ctFifo);
        // A counter value takes two words: with 3 counters and room for 100 words, 100 / 6 gives
        // 16 frames.
        if (n * s.counterCount * 2 > room) n = room / (2 * s.counterCount);
    }
    // A full target does not stop the stream: the data stays with the driver until a later pass.
    if (n == 0) return 0;
    const int64_t frames = waiting / frameBytes;
    if (frames < n) n = frames;
    // True only when a target's room, not the driver's supply, set the limit.
    if (frames > n) platform::DebugOutput("level=" + std::to_string(frames));

    // At least 1, since a frame larger than ChunkBytes was turned away above.
    const int64_t chunkFrames = ChunkBytes / frameBytes;
    while (n > 0) {
        int64_t k = std::min(n, chunkFrames);
        // May lower k to what the FIFO offers in one piece, so both the read size and the
        // subtraction below must use k as it stands after this call.
        uint8_t* window = DirectWindow(k);
        uint8_t* target = window != nullptr ? window : buffer;
        uint32_t count = 0;
        if (!devices.Read(handle, target, static_cast<uint32_t>(k * frameBytes), &count)) return ReadFailure();
        if (!IsValidStatus(count)) return StreamBroken;
        const int32_t got = static_cast<int32_t>(count & protocol::StreamReadCountMask);
        if (got < 2) return got;
        if (window != nullptr)
            Publish(window, got);
        else
            Distribute(got);
        n -= k;
    }
    return 0;
}

// Offers the FIFO's own memory as the read target, which saves a copy. That works only if the
// frame consists of a single FIFO part; null sends the chunk through readBuffer_.
uint8_t* TMeasurementProcessor::DirectWindow(int64_t& frames) {
    const TStreamRoute& route = routes_[0];
    if (routeCount_ != 1 || route.Format != TStreamRoute::FormatFifo || route.Fifo == nullptr) return nullptr;
    int32_t words = 0;
    uint16_t* window = FifoWriteWindow(route.Fifo, &words);
    // Whole frames only: a window of 1000 words and frames of 32 bytes give 2000 / 32 = 62.
    const int64_t fit = 2 * int64_t{words} / snapshot_.frameBytes;
    if (window == nullptr || fit == 0) return nullptr;
    frames = std::min(frames, fit);
    return reinterpret_cast<uint8_t*>(window);
}

void TMeasurementProcessor::Publish(uint8_t* window, int32_t got) {
    const TStreamRoute& route = routes_[0];
    // Before the commit, so that the words are in scan-list order when they are handed over.
    ReorderParts(window, got, route.Bytes);
    FifoCommit(route.Fifo, got / 2);
}

void TMeasurementProcessor::Distribute(int32_t got) {
    uint8_t* buffer = readBuffer_.data();
    if (routeCount_ == 1 && routes_[0].Format != TStreamRoute::FormatTtl) {
        const TStreamRoute& route = routes_[0];
        if (route.Fifo == nullptr) return;  // the dummy channel's part only
        // With one route the frame is that part alone, so the buffer can be reordered in place and
        // written in one go.
        if (route.Kind == TStreamRoute::KindAd) ReorderParts(buffer, got, route.Bytes);
        FifoWrite(route.Fifo, reinterpret_cast<const uint16_t*>(buffer), got / 2);
        return;
    }
    // A route at a time over the chunk's whole frames: its words gather in its staging area (in
    // scan-list order) and go in with one write (one lock) per chunk, so readers still see whole
    // scans only. (Gathered straight into the FIFO's room it came out slower: word stores into
    // memory out of the cache, where the write's block copy streams.)
    const int32_t frameWords = snapshot_.frameBytes / 2;
    // Bytes after the last whole frame are not handed on.
    const int32_t frames = got / snapshot_.frameBytes;
    if (frames <= 0) return;
    for (int32_t i = 0; i < routeCount_; ++i) {
        const std::size_t index = static_cast<std::size_t>(i);
        const TStreamRoute& route = routes_[index];
        if (route.Format == TStreamRoute::FormatSkip) continue;
        auto* staged = reinterpret_cast<uint16_t*>(staging_[index].data());
        Gather(reinterpret_cast<const uint16_t*>(buffer), frames, frameWords, gathers_[index], staged);
        // The sink is given words per frame and frames separately, the FIFO their product.
        if (route.Format == TStreamRoute::FormatTtl) route.Ttl->StoreStreamWords(staged, route.Words, frames);
        else FifoWrite(route.Fifo, staged, frames * route.Words);
    }
}

}  // namespace orbentix::acquisition
