// orbentix stream: a card's streams for a time or a number of scans, every scan into an HDF5 or
// CSV file through the recorder (or read and dropped), ended by the time, the count, Ctrl-C or
// the card breaking off; the file is closed validly in every case.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <thread>

#include "acquisition_run.h"
#include "commands.h"
#include "os_process.h"
#include "recording/recorder.h"
#include "run_records.h"

namespace orbentix::cli {

namespace {

using Clock = std::chrono::steady_clock;
using recording::TRecorder;

// CLI11 fills this and bounds the numbers before Stream sees them. Exactly one of Seconds and
// Scans is given; the other stays 0, which Stream takes as no limit of that kind.
struct TStreamOptions {
    int32_t Slot = 0;
    std::string Channels, Counters, Ttl;
    int32_t Gain = 0;
    int32_t Range = 1;
    double Rate = 0.0;
    double Seconds = 0.0;  // 0: until --scans
    int64_t Scans = 0;
    std::string Output;
};

// Made by TargetOf from the text of --output. The default value means that nothing is recorded,
// and Path and Name differ only for standard output.
struct TTarget {
    bool Recorded = false;
    recording::TFormat Format = recording::TFormat::Csv;
    std::string Path;  // what the recorder opens
    std::string Name;  // what the user is told
};

const char* const OutputChoices = "give FILE.h5, FILE.hdf5, FILE.csv or - (CSV on standard output)";

// Only `text` is lowered, so `end` has to be given in lower case: "RUN.H5" matches ".h5", but
// nothing matches ".H5". The size test keeps the iterator from starting before the text, and the
// cast is needed because tolower is undefined for negative char values.
bool EndsWith(const std::string& text, const std::string& end) {
    if (text.size() < end.size()) return false;
    return std::equal(end.begin(), end.end(), text.end() - static_cast<std::ptrdiff_t>(end.size()),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// Nothing when `output` names no file this command can write.
std::optional<TTarget> TargetOf(const std::string& output) {
    using recording::TFormat;
    // No --output is a valid choice, not an error: the scans are read and dropped.
    if (output.empty()) return TTarget{};
    if (output == "-") return TTarget{true, TFormat::Csv, recording::StandardOutput, "standard output"};
    if (EndsWith(output, ".h5") || EndsWith(output, ".hdf5")) return TTarget{true, TFormat::Hdf5, output, output};
    if (EndsWith(output, ".csv")) return TTarget{true, TFormat::Csv, output, output};
    return std::nullopt;
}

// Hands each block from the acquisition straight to the recorder. It holds only a reference, so
// Stream declares the recorder first, and it is destroyed last.
class TRecorderSink final : public TStreamSink {
public:
    explicit TRecorderSink(TRecorder& recorder) : recorder_(recorder) {}
    void AD(const uint16_t* words, int32_t scans) override { recorder_.PushAD(words, scans); }
    void Counters(const uint16_t* words, int32_t scans) override { recorder_.PushCounters(words, scans); }
    void Ttl(int32_t line, const uint16_t* words, int32_t samples) override { recorder_.PushTtl(line, words, samples); }

private:
    TRecorder& recorder_;
};

// One line on a terminal's standard error, rewritten in place; nothing when it is no terminal.
class TProgress {
public:
    TProgress() : shown_(platform::StandardErrorIsTerminal()) {}
    // Off a terminal this is false for good, so Show is not called, `written_` stays false and End
    // prints nothing.
    bool Due(Clock::time_point now) const { return shown_ && now >= next_; }
    void Show(Clock::time_point now, double seconds, int64_t scans, int32_t fill, uint64_t dropped, int64_t lost) {
        next_ = now + std::chrono::milliseconds(250);
        // Scans a second over the last second or so, not since the start.
        if (seconds - windowSeconds_ >= 1.0) {
            // With a window begun at 1.0 s and 1000 scans, a call at 2.1 s and 3200 scans gives
            // 2200 / 1.1 = 2000 scans/s, and the next window begins there. Calls in between repeat
            // the last rate.
            rate_ = static_cast<double>(scans - windowScans_) / (seconds - windowSeconds_);
            windowSeconds_ = seconds, windowScans_ = scans;
        } else if (windowScans_ == 0 && seconds > 0) {
            // Until a window with scans in it has closed, the average since the start stands in:
            // 250 scans at 0.25 s show as 1000 scans/s.
            rate_ = static_cast<double>(scans) / seconds;
        }
        // Under 80 columns, or a terminal wraps it and the carriage return rewrites only the end.
        std::fprintf(stderr, "\r%6.1f s %11lld scans %8.0f scans/s  fill %3d %%  dropped %llu  lost %lld ",
                     seconds, static_cast<long long>(scans), rate_, fill, static_cast<unsigned long long>(dropped),
                     static_cast<long long>(lost));
        std::fflush(stderr);
        written_ = true;
    }
    // Leaves the rewritten line, so that the summary starts on a line of its own and does not run
    // into it.
    void End() {
        if (written_) std::fputc('\n', stderr);
        written_ = false;
    }

private:
    bool shown_;
    bool written_ = false;
    Clock::time_point next_{};
    double windowSeconds_ = 0.0, rate_ = 0.0;
    int64_t windowScans_ = 0;
};

// A negative time means that it could not be measured.
std::string CpuText(double seconds) {
    if (seconds < 0) return "unknown";
    char text[32];
    std::snprintf(text, sizeof text, "%.2f s", seconds);
    return text;
}

// Needs the open card, because the highest valid channel, counter and line follow from its
// descriptor. A list not given stays empty in the plan, which is how Stream later tells what was
// asked for.
TAcquisitionPlan PlanOf(const TOpenCard& card, const TStreamOptions& o) {
    const TCardDescriptor& d = card.Descriptor();
    TAcquisitionPlan plan;
    if (!o.Channels.empty()) plan.Channels = ParseChannelList(o.Channels, d.ADChannelCount, "--channels");
    if (!o.Counters.empty()) plan.Counters = ParseChannelList(o.Counters, d.CounterCount, "--counters");
    if (!o.Ttl.empty()) plan.TtlLines = ParseChannelList(o.Ttl, d.TTLLineCount, "--ttl");
    plan.Gain = o.Gain;
    plan.Range = o.Range;
    plan.Rate = o.Rate;
    return plan;
}

// The recording as a run of the records, pointing at its file; kept once the stream is over.
void KeepRecording(records::TRunRecord& run, const TTarget& target, const TRecorder& recorder, int64_t scans,
                   int code, bool broke, const std::string& reason, const TGlobalOptions& global) {
    std::error_code error;
    const std::filesystem::path path = target.Path == "-" ? std::filesystem::path() : std::filesystem::absolute(target.Path, error);
    run.Recording = records::TRecordingFile{path.empty() ? target.Name : path.string(), scans, recorder.Complete()};
    run.Outcome = broke                                  ? records::TOutcome::Error
                  : reason.rfind("ended by the user", 0) == 0 ? records::TOutcome::Aborted
                  : code == Done                         ? records::TOutcome::Pass
                                                         : records::TOutcome::Fail;
    run.Reason = reason;
    KeepRun(run, global);
}

// Checks the request, opens the recorder, starts the card, then drains it in a loop until an end
// is reached. After the loop come the remaining scans, the card's stop, the closing of the file,
// the summary and the exit code, in that order. Errors before run.Start() are thrown; later ones
// mostly end up in `reason` and the code, so that the file is still finished and the run kept.
int Stream(const TStreamOptions& o, const TTarget& target, const TGlobalOptions& global) {
    // From the start: Ctrl-C while the card is being set up ends the stream before it begins.
    // Ctrl-C and SIGTERM (what kill and supervisors send) end the stream instead of the program, so
    // the file is closed with its end facts, and a closed standard output fails the recorder's
    // writes instead of killing the program before the card is stopped.
    const platform::TInterruptGuard interrupts;
    const TOpenCard card(o.Slot);
    card.RequireKnownType();
    const TAcquisitionPlan plan = PlanOf(card, o);
    // Refused before the recorder starts, so a wrong combination creates no file. It covers "-" as
    // well, which is CSV too.
    if (target.Recorded && target.Format == recording::TFormat::Csv && (!plan.Counters.empty() || !plan.TtlLines.empty()))
        throw TCliError(UsageError, "--output " + target.Name + ": a CSV file holds the A/D scans only; record --counters "
                                    "and --ttl into an HDF5 file (FILE.h5)");
    TAcquisitionRun run(card, plan);

    std::unique_ptr<TRecorder> recorder;
    TStreamSink dropped;
    std::unique_ptr<TRecorderSink> recorded;
    if (target.Recorded) {
        // The effective rate and the scales come from `run`, so the acquisition has to be built
        // before the recorder can be told about it.
        recording::TRecordingInfo info;
        info.CardName = card.Name();
        info.Serial = card.Serial();
        info.CardType = card.Board().CardType;
        info.Firmware = VersionText(card.Board().FirmwareVersion);
        info.RateAsked = o.Rate;
        info.RateEffective = run.EffectiveRate();
        info.Channels = run.ScanScales();
        info.Is24BitCard = card.Board().Is24BitCard;
        info.Counters = static_cast<int32_t>(plan.Counters.size());
        info.TtlLines = plan.TtlLines;
        info.ProgramVersion = std::string("orbentix ") + ORBENTIX_VERSION;
        std::fflush(stdout);  // the recording may go there
        // Started before the card streams: a file that cannot be opened ends the command here,
        // with no scan taken.
        auto started = TRecorder::Start(target.Path, target.Format, info);
        if (!started.Recorder) throw TCliError(UsageError, "--output " + target.Name + ": " + started.Error);
        recorder = std::move(started.Recorder);
        recorded = std::make_unique<TRecorderSink>(*recorder);
    }
    // Without a recorder the plain base sink takes the blocks, so the loop below is the same in
    // both cases.
    TStreamSink& sink = recorded ? static_cast<TStreamSink&>(*recorded) : dropped;
    // The largest value stands for no count, so the comparisons with `limit` need no special case.
    const int64_t limit = o.Scans > 0 ? o.Scans : std::numeric_limits<int64_t>::max();
    const auto lost = [&] { return recorder ? recorder->ScansLost() : int64_t{0}; };

    TProgress progress;
    std::string reason = "stop";
    std::optional<records::TRunRecord> record;
    // A record exists only together with a recorder, and the later `*recorder` beside `if
    // (record)` relies on that.
    if (recorder) record = BeginRun(records::TRunKind::StreamRecording, card, global);
    run.Start();
    const Clock::time_point begin = Clock::now();
    // The clock starts after run.Start(), so setting up the card does not use up --seconds. With
    // --scans the deadline is the clock's last moment, which is not reached.
    const Clock::time_point deadline =
        o.Seconds > 0 ? begin + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.Seconds))
                      : Clock::time_point::max();
    Clock::time_point now = begin;
    for (;;) {
        // False means that the stream broke off. What arrived before stays in the sink, and the
        // break is handled after the summary.
        if (!run.Drain(sink, limit)) {
            reason = "stream break: " + run.BreakText();
            break;
        }
        now = Clock::now();
        // The count and the time leave `reason` at "stop". They are tested before Ctrl-C, so an
        // interrupt that comes in the same pass as the planned end does not turn a full recording
        // into an aborted one.
        if (run.MainUnits() >= limit || now >= deadline) break;
        if (platform::Interrupted()) {
            // KeepRecording knows an aborted run by the words "ended by the user" at the start of
            // this text; changing them here alone would record it as passed or failed.
            reason = "ended by the user (Ctrl-C or SIGTERM)";
            break;
        }
        // Ends the stream early, since further scans could no longer reach the file.
        if (recorder && recorder->Failed()) {
            reason = "write failed";
            break;
        }
        if (progress.Due(now)) {
            progress.Show(now, std::chrono::duration<double>(now - begin).count(), run.MainUnits(), run.FillPercent(),
                          run.DroppedFrames(), lost());
        }
        // Wakes every 5 ms to drain, or sooner at the end: with 2 ms left it sleeps 2 ms, so the
        // time is not overrun by a whole pause.
        std::this_thread::sleep_until(std::min(now + std::chrono::milliseconds(5), deadline));
    }
    // Measured to the last look at the clock in the loop; the drain below is not counted.
    const double seconds = std::chrono::duration<double>(now - begin).count();
    // What the card made until the end reaches the file too, however long reading it takes.
    if (!run.Broke() && !(recorder && recorder->Failed()) && run.MainUnits() < limit) {
        // Reached when the time ran out or the user ended the stream: after a break, a failed
        // write or a full count there is nothing more to fetch. The goal is the frames sent less
        // PipelineScans, and `limit` still holds while draining.
        int64_t made = 0;
        try {
            made = static_cast<int64_t>(run.SentFrames()) - TSustainedStream::PipelineScans;
        } catch (const TCliError&) {  // the card is gone: the reading below tells
        }
        // The card can break off here as well, and then this reason replaces the one from the
        // loop.
        if (!run.DrainUntil(sink, made, limit)) reason = "stream break: " + run.BreakText();
    }
    // Read once, so the file, the summary and the exit code all use the same number.
    const uint64_t frames = run.DroppedFrames();
    run.Stop();
    // Follows run.Stop(), when no more blocks are pushed, and comes before the summary, which
    // calls the file closed or failed.
    if (recorder) recorder->Finish(reason, frames);
    progress.End();

    const double cpu = platform::ProcessCpuSeconds();
    // The whole summary goes to standard error, because standard output may be carrying the CSV.
    std::fprintf(stderr, "stream of slot %d ended: %s\n", card.Slot(), reason.c_str());
    if (run.HasAD()) std::fprintf(stderr, "  a/d scans        %lld\n", static_cast<long long>(run.ScansAD()));
    if (!plan.Counters.empty()) std::fprintf(stderr, "  counter scans    %lld\n", static_cast<long long>(run.ScansCounters()));
    if (!plan.TtlLines.empty()) std::fprintf(stderr, "  ttl samples      %lld\n", static_cast<long long>(run.SamplesTtl()));
    std::fprintf(stderr, "  seconds          %.3f\n", seconds);
    std::fprintf(stderr, "  rate             %.1f Hz effective (%.10g asked), %.0f scans/s received\n", run.EffectiveRate(),
                 o.Rate, seconds > 0 ? static_cast<double>(run.MainUnits()) / seconds : 0.0);
    std::fprintf(stderr, "  recorder lost    %lld scans\n", static_cast<long long>(lost()));
    std::fprintf(stderr, "  driver dropped   %llu frames\n", static_cast<unsigned long long>(frames));
    if (recorder) {
        std::fprintf(stderr, "  file             %s (%s, %s)\n", target.Name.c_str(),
                     target.Format == recording::TFormat::Hdf5 ? "HDF5" : "CSV",
                     recorder->Failed() ? ("failed: " + recorder->Error()).c_str() : "closed");
    } else {
        std::fprintf(stderr, "  file             none (the scans were read and dropped)\n");
    }
    std::fprintf(stderr, "  process cpu      %s\n", CpuText(cpu).c_str());
    std::fprintf(stderr, "  measurement cpu  %s\n", CpuText(run.MeasurementCpuSeconds()).c_str());
    if (recorder) std::fprintf(stderr, "  writer cpu       %s\n", CpuText(recorder->WriterCpuSeconds()).c_str());

    // A break outranks the checks below and returns at once with CardFailed; losses and dropped
    // frames then appear only in the summary above. The run is kept as an error.
    if (run.Broke()) {
        const std::string file = recorder ? target.Name + " holds the scans before it and is closed"
                                          : "nothing was recorded";
        std::fprintf(stderr, "orbentix: the card in slot %d broke off after %.2f s, %s; %s\n", card.Slot(), seconds,
                     run.BreakText().c_str(), file.c_str());
        if (record) KeepRecording(*record, target, *recorder, run.MainUnits(), CardFailed, true, reason, global);
        return CardFailed;
    }
    int code = Done;
    // `lost()` is 0 without a recorder, so inside this block there is one and `recorder->` needs
    // no test.
    if (lost() > 0 || (recorder && recorder->Failed())) {
        std::fprintf(stderr, "orbentix: the recording lost %lld scans%s\n", static_cast<long long>(lost()),
                     recorder->Failed() ? (": " + recorder->Error()).c_str() : " (the disk did not keep up)");
        code = CheckFailed;
    }
    // Separate from the recorder's losses: these frames did not reach this program. It counts
    // without a recording too, so a stream that is only read and dropped can fail as well.
    if (frames > 0) {
        std::fprintf(stderr, "orbentix: the driver dropped %llu frames: the card's stream outran the reading\n",
                     static_cast<unsigned long long>(frames));
        code = CheckFailed;
    }
    // A run that delivered nothing is no success, however it ended.
    if (run.MainUnits() == 0) {
        // The time per scan shows whether the stream was simply too short: at 0.1 Hz a scan takes
        // 10 s, longer than --seconds 5.
        std::fprintf(stderr, "orbentix: no scan arrived in %.3f s (at %.10g Hz a scan takes %.3g s)\n", seconds,
                     run.EffectiveRate(), 1.0 / run.EffectiveRate());
        code = CheckFailed;
    }
    // Kept last, when the code is settled. A run ended by the user is recorded as aborted whatever
    // the code; otherwise Done is a pass and anything else a fail.
    if (record) KeepRecording(*record, target, *recorder, run.MainUnits(), code, false, reason, global);
    return code;
}

}  // namespace

// Only declares the options and their checks; Stream runs later, once for each use on the command
// line that RunEachUse hands on.
void AddStreamCommand(CLI::App& app, const TGlobalOptions& global, TRuns& runs) {
    auto o = std::make_shared<TStreamOptions>();
    auto* s = app.add_subcommand("stream", "A card's streams for a time or a number of scans, into an HDF5 or CSV file "
                                           "(a summary on standard error; Ctrl-C ends it)");
    s->add_option("SLOT", o->Slot, "The card's slot")->required();
    auto* what = s->add_option_group("streams", "What the card streams (A/D channels, counters or both)");
    what->add_option("--channels", o->Channels, "A/D channels, e.g. 0-3,7")->type_name("LIST");
    what->add_option("--counters", o->Counters, "Counters, e.g. 0,1")->type_name("LIST");
    // At least one of the two and, as 0 means no upper bound in CLI11, both if wanted. TTL lines
    // stay outside the group, so they cannot be streamed alone.
    what->require_option(1, 0);
    s->add_option("--ttl", o->Ttl, "TTL lines streamed beside them, e.g. 3")->type_name("LINES");
    s->add_option("--gain", o->Gain, "Gain index 0..3 of every channel")->check(CLI::Range(0, 3));
    s->add_option("--range", o->Range, "0 unipolar 0..10 V, 1 bipolar -10..10 V")->check(CLI::Range(0, 1));
    s->add_option("--rate", o->Rate, "Scans a second (Hz per channel)")->required()->check(PositiveNumber())->type_name("HZ");
    auto* length = s->add_option_group("length", "How long: a time or a number of scans");
    length->add_option("--seconds", o->Seconds, "For this long (0.001 s to 10 days)")
        ->check(NumberIn(0.001, 864000.0))
        ->type_name("S");
    length->add_option("--scans", o->Scans, "Until this many A/D scans (counter scans without A/D channels)")
        ->check(CLI::Range(int64_t{1}, std::numeric_limits<int64_t>::max()))
        ->type_name("N");
    // Exactly one, so a stream has an end of its own and the two limits do not compete.
    length->require_option(1);
    // The validator asks TargetOf, the same function that picks the format later, so an ending it
    // does not know is refused while parsing, before a card is opened.
    s->add_option("--output", o->Output, "FILE.h5 or FILE.hdf5 (HDF5), FILE.csv, or - for CSV on standard output; "
                                         "without it the scans are read and dropped")
        ->check(CLI::Validator(
            [](std::string& text) { return TargetOf(text) ? std::string() : "\"" + text + "\": " + OutputChoices; }, "FILE"));
    // The dereference relies on that validator: a text without a target does not get this far, and
    // an option left out gives the empty text, which has one.
    RunEachUse<TStreamOptions>(s, runs, o, [&global](const TStreamOptions& given) {
        return Stream(given, *TargetOf(given.Output), global);
    });
}

}  // namespace orbentix::cli
