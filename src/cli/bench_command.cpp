// orbentix bench: how fast a card answers. Single conversions on channel 0 one after the other
// (their round trips as a histogram), then the stream with every A/D channel at the card's top
// rate: scans received a second against the card's real rate, breaks, frames dropped.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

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
// counters. CheckFailed when a scan the card made did not arrive, a frame was dropped or the
// card's clock is off, CardFailed when the stream broke. How fast this computer read them is
// reported, not judged.
int SustainedStream(const TOpenCard& card, double seconds) {
    const TCardDescriptor& d = card.Descriptor();
    TAcquisitionPlan plan;
    const int32_t channels = std::min<int32_t>(d.ADChannelCount, 16);
    for (int32_t c = 0; c < channels; ++c) plan.Channels.push_back(c);
    if (channels == 0)
        for (int32_t c = 0; c < d.CounterCount; ++c) plan.Counters.push_back(c);
    plan.Rate = TopChannelRate(card, std::max(channels, 1));  // counters alone as fast as one channel
    const TSustainedStream run = RunSustainedStream(card, plan, seconds);
    const double received = static_cast<double>(run.Arrived) / run.ReadSeconds;
    std::printf("stream of %s at %.0f Hz asked, %.1f Hz the card's rate: %lld of the %llu scans it made in %.2f s "
                "arrived\n",
                channels > 0 ? (std::to_string(channels) + " A/D channels").c_str()
                             : (std::to_string(plan.Counters.size()) + " counters (no A/D channels)").c_str(),
                plan.Rate, run.Rate, static_cast<long long>(run.Arrived), static_cast<unsigned long long>(run.Made),
                run.Shortest);
    std::printf("  read %.0f scans a second (%.1f %% of the card's rate) in %.2f s; %s; %llu frames dropped\n", received,
                100.0 * received / run.Rate, run.ReadSeconds, run.BreakText.empty() ? "no break" : ("broke: " + run.BreakText).c_str(),
                static_cast<unsigned long long>(run.DroppedFrames));
    if (!run.BreakText.empty()) return CardFailed;
    if (!run.Passed()) {
        std::fprintf(stderr, "orbentix: the stream lost scans or ran off the card's rate (%lld of %llu arrived, %llu frames "
                             "dropped)\n",
                     static_cast<long long>(run.Arrived), static_cast<unsigned long long>(run.Made),
                     static_cast<unsigned long long>(run.DroppedFrames));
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
    RunEachUse<TBenchOptions>(b, runs, o, Bench);
}

}  // namespace orbentix::cli
