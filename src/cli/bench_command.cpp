// orbentix bench: how fast a card answers. Single conversions on channel 0 one after the other
// (their round trips as a histogram), then the stream with every A/D channel at the card's top
// rate: scans received a second against the card's real rate, breaks, frames dropped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

#include "acquisition_run.h"
#include "card_io.h"
#include "commands.h"

namespace orbentix::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct TBenchOptions {
    int32_t Slot = 0;
    double Seconds = 4.0;
};

Clock::duration DurationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Nearest rank of sorted values.
double Percentile(const std::vector<double>& sorted, double fraction) {
    const auto rank = static_cast<std::size_t>(std::ceil(fraction * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

// Ten bins from the fastest to the 99th percentile, the slower ones in a row of their own:
// one slow outlier would otherwise squeeze every other bin into the first.
void PrintHistogram(const std::vector<double>& sorted) {
    constexpr int Bins = 10, Width = 40;
    const double low = sorted.front(), high = Percentile(sorted, 0.99);
    const double step = std::max((high - low) / Bins, 0.1);
    int64_t counts[Bins + 1] = {};
    for (const double value : sorted) {
        const int bin = value > high ? Bins : std::min(Bins - 1, static_cast<int>((value - low) / step));
        ++counts[bin];
    }
    const int64_t most = *std::max_element(std::begin(counts), std::end(counts));
    for (int bin = 0; bin <= Bins; ++bin) {
        if (bin == Bins && counts[bin] == 0) break;
        const auto bar = static_cast<int>(static_cast<double>(counts[bin]) * Width / static_cast<double>(most) + 0.5);
        char range[48];
        if (bin < Bins) {
            std::snprintf(range, sizeof range, "%9.1f .. %9.1f", low + bin * step, low + (bin + 1) * step);
        } else {
            std::snprintf(range, sizeof range, "%9s  > %9.1f", "", high);
        }
        std::printf("    %s µs  %-*s %lld\n", range, Width, std::string(static_cast<std::size_t>(bar), '#').c_str(),
                    static_cast<long long>(counts[bin]));
    }
}

void Conversions(const TOpenCard& card, double seconds) {
    const TAnalogInputs inputs(card, false);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    const Clock::time_point begin = Clock::now(), end = begin + DurationOf(seconds);
    Clock::time_point now = begin;
    while (now < end) {
        inputs.Read(0, 0, 1, 0);
        const Clock::time_point done = Clock::now();
        micros.push_back(std::chrono::duration<double, std::micro>(done - now).count());
        now = done;
    }
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    std::sort(micros.begin(), micros.end());
    std::printf("single conversions on channel 0: %zu in %.2f s, %.0f a second\n", micros.size(), elapsed,
                static_cast<double>(micros.size()) / elapsed);
    std::printf("  round trip  min %.1f µs  p50 %.1f µs  p90 %.1f µs  p99 %.1f µs  max %.1f µs\n", micros.front(),
                Percentile(micros, 0.5), Percentile(micros, 0.9), Percentile(micros, 0.99), micros.back());
    PrintHistogram(micros);
}

// Every A/D channel (16 at most) at the card's top rate; a card without them streams its
// counters. CheckFailed when fewer scans came than the card's rate makes or a frame was
// dropped, CardFailed when the stream broke.
int SustainedStream(const TOpenCard& card, double seconds) {
    const TCardDescriptor& d = card.Descriptor();
    TAcquisitionPlan plan;
    const int32_t channels = std::min<int32_t>(d.ADChannelCount, 16);
    for (int32_t c = 0; c < channels; ++c) plan.Channels.push_back(c);
    if (channels == 0)
        for (int32_t c = 0; c < d.CounterCount; ++c) plan.Counters.push_back(c);
    plan.Rate = TopChannelRate(d, channels);
    TAcquisitionRun run(card, plan);
    TStreamSink dropped;
    run.Start();
    const Clock::time_point begin = Clock::now(), end = begin + DurationOf(seconds);
    Clock::time_point now = begin;
    while (now < end && run.Drain(dropped, std::numeric_limits<int64_t>::max())) {
        std::this_thread::sleep_until(std::min(now + std::chrono::milliseconds(5), end));
        now = Clock::now();
    }
    const uint64_t frames = run.DroppedFrames();
    run.Stop();
    const double elapsed = std::chrono::duration<double>(now - begin).count();
    const double rate = run.EffectiveRate(), received = static_cast<double>(run.MainUnits()) / elapsed;
    // What may still wait in the buffers when the time is up: a quarter of a second.
    const bool kept = static_cast<double>(run.MainUnits()) >= rate * (elapsed - 0.25);
    std::printf("stream of %s at %.0f Hz asked, %.1f Hz the card's rate: %lld scans in %.2f s\n",
                channels > 0 ? (std::to_string(channels) + " A/D channels").c_str()
                             : (std::to_string(plan.Counters.size()) + " counters (no A/D channels)").c_str(),
                plan.Rate, rate, static_cast<long long>(run.MainUnits()), elapsed);
    std::printf("  received %.0f scans a second, %.1f %% of the card's rate; %s; %llu frames dropped\n", received,
                100.0 * received / rate, run.Broke() ? ("broke: " + run.BreakText()).c_str() : "no break",
                static_cast<unsigned long long>(frames));
    if (run.Broke()) return CardFailed;
    if (!kept || frames > 0) {
        std::fprintf(stderr, "orbentix: the stream did not keep the card's rate (%.1f %%, %llu frames dropped)\n",
                     100.0 * received / rate, static_cast<unsigned long long>(frames));
        return CheckFailed;
    }
    return Done;
}

int Bench(const TBenchOptions& o) {
    const TOpenCard card(o.Slot);
    card.RequireKnownType();
    const TCardDescriptor& d = card.Descriptor();
    if (d.ADChannelCount == 0 && d.CounterCount == 0)
        throw TCliError(CardFailed, "the card in slot " + std::to_string(o.Slot) +
                                        " has neither A/D channels nor counters: nothing to measure");
    std::printf("%s\nslot %d: %s, serial %s, front-end type %d\n", CardSourceText().c_str(), card.Slot(),
                card.Name().c_str(), card.Serial().c_str(), card.Board().CardType);
    if (d.ADChannelCount > 0) {
        Conversions(card, o.Seconds / 2);
    } else {
        std::printf("single conversions: not measured, the card has no A/D channels\n");
    }
    std::fflush(stdout);
    return SustainedStream(card, o.Seconds / 2);
}

}  // namespace

void AddBenchCommand(CLI::App& app, const TGlobalOptions&, TRuns& runs) {
    auto o = std::make_shared<TBenchOptions>();
    auto* b = app.add_subcommand("bench", "How fast a card answers: single-conversion round trips, then the stream "
                                          "at the card's top rate");
    b->add_option("SLOT", o->Slot, "The card's slot")->required();
    b->add_option("--seconds", o->Seconds, "Half for the conversions, half for the stream")
        ->check(NumberIn(0.5, 3600.0))
        ->type_name("S")
        ->capture_default_str();
    b->callback([&runs, o] { runs.push_back([o] { return Bench(*o); }); });
}

}  // namespace orbentix::cli
