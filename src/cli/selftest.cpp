// orbentix selftest: the acceptance test of a card on its loopback fixture (D/A k wired to A/D
// k, port PB to port PA, the UART's output to its input). Every check says PASS, FAIL or SKIP
// with what it measured and the limit; the program exits 0 only when nothing failed.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <nlohmann/json.hpp>

#include "acquisition_run.h"
#include "card_io.h"
#include "commands.h"
#include "recording/recorder.h"
#include "run_records.h"

namespace orbentix::cli {

namespace {

using nlohmann::ordered_json;

enum class TResult { Pass, Fail, Skip };

// What one figure of a check was: a number with its unit, for the report.
struct TFigure {
    double Number = 0.0;
    std::string Unit;
};

struct TCheck {
    std::string Name;
    TResult Result = TResult::Pass;
    std::string Value;  // what was measured, or why the check was skipped
    std::string Limit;
    std::optional<TFigure> Measured, Allowed;
    std::optional<double> Low, High;  // the bounds the measured number had to keep, for the records
};

const char* ResultText(TResult result) {
    switch (result) {
        case TResult::Pass: return "PASS";
        case TResult::Fail: return "FAIL";
        case TResult::Skip: return "SKIP";
    }
    return "?";
}

std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

constexpr double LoopVolts[] = {-9.0, -5.0, 0.0, 5.0, 9.0};
constexpr uint32_t UartBauds[] = {9600, 115200};
constexpr const char* UartText = "Orbentix self-test 0123456789 ~!";

class TSelftest {
public:
    TSelftest(const TOpenCard& card, bool quick) : card_(card), quick_(quick) {}

    std::vector<TCheck> Run() {
        Guarded("identity", [&] { Identity(); });
        if (!card_.KnownType()) {
            for (const char* name : {"analog loopback", "ttl", "uart", "stream"})
                Skip(name, "the card's front-end type is unknown: its channels cannot be placed");
            return checks_;
        }
        Guarded("analog loopback", [&] { AnalogLoopback(); });
        Guarded("ttl", [&] { TtlWalk(); });
        Guarded("uart", [&] { Uart(); });
        Guarded("stream", [&] { Stream(); });
        return checks_;
    }

private:
    void Add(std::string name, bool passed, std::string value, std::string limit, std::optional<TFigure> measured = {},
             std::optional<TFigure> allowed = {}, std::optional<double> low = {}, std::optional<double> high = {}) {
        checks_.push_back({std::move(name), passed ? TResult::Pass : TResult::Fail, std::move(value), std::move(limit),
                           std::move(measured), std::move(allowed), low, high});
    }
    // A card that is gone has nothing to skip: the check fails for it.
    void Skip(std::string name, std::string why) {
        if (!IsCardOpen(card_.Slot())) {
            Add(std::move(name), false, "the card stopped answering (pulled?)", "the card answers");
            return;
        }
        checks_.push_back({std::move(name), TResult::Skip, std::move(why), "", {}, {}, {}, {}});
    }

    // A call that fails ends its group of checks with a failure named after the group.
    template <typename Body>
    void Guarded(const char* group, Body body) {
        try {
            body();
        } catch (const TCliError& e) {
            Add(group, false, e.what(), "the card answers");
        }
    }

    // A card that stopped answering reads as all lines low: that is no fault of the lines.
    void RequireAnswer() const {
        uint32_t value = 0;
        Check(ReadRegister(card_.Slot(), 0, &value), "the card stopped answering");
    }

    void Identity() {
        char serial[64] = "";
        const int32_t status = ReadSerialText(card_.Slot(), serial, sizeof serial);
        const bool parses = status == ORBENTIX_OK && serial == card_.Serial();
        Add("identity serial", parses,
            status == ORBENTIX_OK ? std::string(serial) : std::string("unreadable: ") + OrbentixStatusText(status),
            "parses, equals the descriptor's \"" + card_.Serial() + "\"");
        Add("identity card type", card_.KnownType(), "front-end type " + std::to_string(card_.Board().CardType),
            "a type this program knows");
    }

    // Each output at each voltage read back on its input, uncorrected: the limit is one D/A step
    // and two A/D steps, so the stored software corrections (a calibration matter) stay out.
    void AnalogLoopback() {
        const int32_t outputs = card_.Descriptor().DAChannelCount, inputs = card_.Descriptor().ADChannelCount;
        if (outputs == 0 || inputs == 0) {
            Skip("analog loopback", outputs == 0 ? "the card has no D/A outputs" : "the card has no A/D inputs to read them back");
            return;
        }
        const TAnalogInputs adc(card_, false);
        for (int32_t k = 0; k < std::min(outputs, inputs); ++k) {
            const double limit = OutputStepVolts + 2 * adc.StepVolts(k);
            for (const double volts : LoopVolts) {
                SetOutputVolts(card_, k, volts);
                adc.Read(k, 0, 1, 0);  // a real input settles; the second reading counts
                const double read = adc.Read(k, 0, 1, 0).Volts;
                if (std::abs(read - volts) > limit) RequireAnswer();
                Add("ao" + std::to_string(k) + "->ai" + std::to_string(k) + Format(" %+.0f V", volts),
                    std::abs(read - volts) <= limit, Format("%+.5f V", read), Format("+-%.5f V", limit),
                    TFigure{read, "V"}, TFigure{limit, "V"}, volts - limit, volts + limit);
            }
            SetOutputVolts(card_, k, 0.0);
        }
    }

    // Walking ones and zeros from PB (port 1) to PA (port 0): the first wrong line is named.
    void TtlWalk() {
        const int32_t width = GetDigitalIOState(card_.Slot());
        if (width <= 0 || card_.Descriptor().TTLLineCount < 2 * width) {
            Skip("ttl", "the card has no TTL ports PA and PB");
            return;
        }
        const uint32_t mask = (1u << width) - 1;
        for (const bool ones : {true, false}) {
            std::string mismatch;
            for (int32_t line = 0; line < width && mismatch.empty(); ++line) {
                const uint32_t pattern = ones ? 1u << line : mask & ~(1u << line);
                Check(WriteTTLPort(card_.Slot(), 1, pattern), "port PB cannot be written");
                uint32_t read = 0;
                Check(ReadTTLPort(card_.Slot(), 0, &read), "port PA cannot be read");
                if ((read & mask) != pattern) {
                    RequireAnswer();
                    char text[96];
                    std::snprintf(text, sizeof text, "PB 0x%02X read on PA as 0x%02X (line %d)", pattern, read & mask,
                                  __builtin_ctz((read ^ pattern) & mask));
                    mismatch = text;
                }
            }
            Add(ones ? "ttl walking ones PB->PA" : "ttl walking zeros PB->PA", mismatch.empty(),
                mismatch.empty() ? std::to_string(width) + " lines" : mismatch, "every pattern read back");
        }
        WriteTTLPort(card_.Slot(), 1, 0);
    }

    void Uart() {
        const std::string text = UartText;
        for (const uint32_t baud : UartBauds) {
            TUartSession uart(card_.Slot(), baud);
            const std::string back = uart.RoundTrip(text, text.size());
            std::size_t same = 0;
            while (same < std::min(back.size(), text.size()) && back[same] == text[same]) ++same;
            Add("uart " + std::to_string(baud) + " baud", back == text,
                std::to_string(back.size()) + " bytes back, " + std::to_string(same) + " as sent (the card runs " +
                    std::to_string(uart.Baud()) + " baud)",
                "all " + std::to_string(text.size()) + " as sent", TFigure{static_cast<double>(same), "bytes"},
                TFigure{static_cast<double>(text.size()), "bytes"}, static_cast<double>(text.size()));
        }
    }

    // Every A/D channel at the card's top rate: every scan the card made arrives, at its rate,
    // no break, no frame dropped.
    void Stream() {
        const TCardDescriptor& d = card_.Descriptor();
        const int32_t channels = std::min<int32_t>(d.ADChannelCount, 16);
        if (channels == 0) {
            Skip("stream", "the card streams no A/D channels");
            return;
        }
        TAcquisitionPlan plan;
        for (int32_t c = 0; c < channels; ++c) plan.Channels.push_back(c);
        plan.Rate = TopChannelRate(card_, channels);
        const TSustainedStream run = RunSustainedStream(card_, plan, quick_ ? 1.0 : 3.0);
        const double expected = static_cast<double>(static_cast<int64_t>(run.Made) - TSustainedStream::PipelineScans);
        char value[240];
        std::snprintf(value, sizeof value,
                      "%lld of the %llu scans the card made in %.2f s at %.0f Hz arrived%s%s, %llu frames dropped",
                      static_cast<long long>(run.Arrived), static_cast<unsigned long long>(run.Made), run.Shortest,
                      run.Rate, run.BreakText.empty() ? "" : ", ", run.BreakText.c_str(),
                      static_cast<unsigned long long>(run.DroppedFrames));
        Add("stream " + std::to_string(channels) + " channels", run.Passed(), value,
            "every scan the card made arrives, at the card's rate (+-1 %), no break, no dropped frame",
            TFigure{static_cast<double>(run.Arrived), "scans"}, TFigure{expected, "scans"}, expected);
    }

    const TOpenCard& card_;
    bool quick_;
    std::vector<TCheck> checks_;
};

struct TSelftestOptions {
    std::vector<int32_t> Slots;
    std::string Report;
    bool Quick = false;
};

ordered_json FigureJson(const std::optional<TFigure>& figure, const std::string& text) {
    return figure ? ordered_json{{"number", figure->Number}, {"unit", figure->Unit}, {"text", text}}
                  : ordered_json{{"text", text}};
}

// One card's entry of the report, and its lines on standard output.
ordered_json Report(int32_t asked, const TOpenCard* card, const std::vector<TCheck>& checks, bool& passed) {
    int counts[3] = {};
    ordered_json entries = ordered_json::array();
    for (const TCheck& check : checks) {
        ++counts[static_cast<int>(check.Result)];
        std::printf("  %s  %-24s %s%s%s\n", ResultText(check.Result), check.Name.c_str(), check.Value.c_str(),
                    check.Limit.empty() ? "" : "   limit: ", check.Limit.c_str());
        entries.push_back({{"name", check.Name}, {"result", ResultText(check.Result)},
                           {"value", FigureJson(check.Measured, check.Value)}, {"limit", FigureJson(check.Allowed, check.Limit)}});
    }
    passed = counts[static_cast<int>(TResult::Fail)] == 0;
    const std::string serial = card ? card->Serial() : "";
    std::printf("summary %s: %d passed, %d failed, %d skipped: %s\n", card ? serial.c_str() : ("slot " + std::to_string(asked)).c_str(),
                counts[static_cast<int>(TResult::Pass)], counts[static_cast<int>(TResult::Fail)],
                counts[static_cast<int>(TResult::Skip)], passed ? "PASS" : "FAIL");
    ordered_json entry = {{"slot", asked}};
    if (card != nullptr) {
        if (card->Slot() != asked) entry["found_in_slot"] = card->Slot();
        entry.update(ordered_json{{"serial", serial}, {"name", card->Name()}, {"card_type", card->Board().CardType}});
    }
    entry.update(ordered_json{{"passed", passed}, {"checks", entries}});
    return entry;
}

// A card's checks as a run of the records: every check a step. A check that could not be made
// because the card stopped answering makes the run an ERROR rather than a FAIL.
void NoteChecks(records::TRunRecord& run, const std::vector<TCheck>& checks) {
    using records::TStepOutcome;
    for (const TCheck& c : checks) {
        records::TStep step{c.Name, {}, c.Value, "", c.Low, c.High,
                            c.Result == TResult::Pass   ? TStepOutcome::Pass
                            : c.Result == TResult::Fail ? TStepOutcome::Fail
                                                        : TStepOutcome::Skip};
        if (c.Measured) step.Value = c.Measured->Number, step.Unit = c.Measured->Unit;
        run.Steps.push_back(std::move(step));
        if (c.Result != TResult::Fail || run.Outcome == records::TOutcome::Error) continue;
        run.Outcome = c.Limit == "the card answers" ? records::TOutcome::Error : records::TOutcome::Fail;
        run.Reason = c.Name + ": " + c.Value;
    }
    run.EndedUtc = records::UtcNow();
}

int Selftest(const TSelftestOptions& o, const TGlobalOptions& global) {
    // The report's file first: a path that cannot be written is told before the cards are
    // tested. It is written beside and put in place whole, so it is never left half written.
    const std::string part = o.Report + ".part";
    std::ofstream report;
    if (!o.Report.empty()) {
        report.open(part, std::ios::trunc);
        if (!report) throw TCliError(UsageError, "the report " + o.Report + " cannot be written: " + std::strerror(errno));
    }
    std::printf("%s\n", CardSourceText().c_str());
    std::fflush(stdout);
    // Every card given is tested: one that cannot be opened fails, the others go on. The cards
    // are numbered among those present, so after a card lost while it opened the next one
    // answers a slot lower.
    struct TGiven {
        int32_t Asked;
        std::unique_ptr<TOpenCard> Card;  // null when none opened
        std::string Why;
    };
    std::vector<TGiven> given;
    int32_t lost = 0;
    for (const int32_t asked : o.Slots) {
        const int32_t slot = asked - lost;
        try {
            given.push_back({asked, std::make_unique<TOpenCard>(slot), ""});
            continue;
        } catch (const TCliError& e) {
            given.push_back({asked, nullptr, e.what()});
        }
        if (OpenCard(slot) == ORBENTIX_DONE) {
            CloseCard(slot);
            ++lost;
        }
    }

    ordered_json results = ordered_json::array();
    bool allPassed = true, anyMissing = false;
    std::vector<records::TRunRecord> runs;
    for (const TGiven& g : given) {
        std::vector<TCheck> checks;
        if (g.Card) {
            std::printf("slot %d: %s, serial %s, front-end type %d\n", g.Card->Slot(), g.Card->Name().c_str(),
                        g.Card->Serial().c_str(), g.Card->Board().CardType);
            std::fflush(stdout);
            records::TRunRecord& run = runs.emplace_back(BeginRun(records::TRunKind::SelfTest, *g.Card, global));
            checks = TSelftest(*g.Card, o.Quick).Run();
            NoteChecks(run, checks);
        } else {
            std::printf("slot %d: no card\n", g.Asked);
            checks.push_back({"card", TResult::Fail, g.Why, "a card answers in the slot", {}, {}, {}, {}});
            anyMissing = true;
        }
        bool passed = false;
        results.push_back(Report(g.Asked, g.Card.get(), checks, passed));
        allPassed = allPassed && passed;
    }
    // The records after the tests: writing them never holds up a card's test. A run that could not be kept
    // anywhere fails the program, whatever the cards did.
    std::fflush(stdout);
    bool kept = true;
    for (records::TRunRecord& run : runs) kept = KeepRun(run, global) && kept;
    if (report.is_open()) {
        report << ordered_json{{"program_version", std::string("orbentix ") + ORBENTIX_VERSION},
                               {"time_utc", recording::UtcIsoTime(std::chrono::system_clock::now())},
                               {"simulated", UsesSimulatedCards() == 1},
                               {"passed", allPassed},
                               {"cards", results}}
                      .dump(2)
               << "\n";
        report.close();
        std::error_code error;
        if (!report || (std::filesystem::rename(part, o.Report, error), error))
            throw TCliError(CardFailed, "the report " + o.Report + " could not be written completely");
    }
    if (anyMissing || !kept) return CardFailed;
    return allPassed ? Done : CheckFailed;
}

}  // namespace

void AddSelftestCommand(CLI::App& app, const TGlobalOptions& global, TRuns& runs) {
    auto options = std::make_shared<TSelftestOptions>();
    auto* s = app.add_subcommand("selftest", "The acceptance test of cards on their loopback fixture "
                                             "(D/A k to A/D k, PB to PA, UART out to in)");
    s->add_option("SLOT", options->Slots, "The cards' slots")->required();
    s->add_option("--report", options->Report, "Also write the results as JSON to this file")->type_name("FILE.json");
    s->add_flag("--quick", options->Quick, "A one-second stream instead of three");
    RunEachUse<TSelftestOptions>(s, runs, options,
                                 [&global](const TSelftestOptions& given) { return Selftest(given, global); });
}

}  // namespace orbentix::cli
