// orbentix records: the runs the records hold (list, show, sync, the line's statistics), a run's
// JSON export and its certificate.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <regex>
#include <nlohmann/json.hpp>

#include "certificate_pdf.h"
#include "commands.h"
#include "records/certificate.h"
#include "records/run_json.h"
#include "run_records.h"
#include "whole_file.h"

namespace orbentix::cli {

namespace {

using nlohmann::ordered_json;
using records::TRecordsError;

// One set of options serves each of the subcommands, so a field that a subcommand does not declare
// stays at its default. An empty text means the option was not given, and so does a Limit of 0,
// because --limit itself takes nothing below 1.
struct TRecordsOptions {
    std::string Action, Id, Serial, Since, Kind, What, Step, Format, Output;
    int64_t Limit = 0;
    bool Json = false;
};

// "2026-03-02" or a UTC time from it on ("2026-03-02T10:00"): the records' times sort as texts.
std::string CheckedSince(const std::string& since) {
    // The regex is compiled once, on the first call. regex_match wants the whole text to fit:
    // "2026-03-02T10" and "2026-03-02T10:00:05.123Z" pass, while "2026-03-02Z" fails because the Z
    // is allowed only after a time.
    static const std::regex date(R"(\d{4}-\d{2}-\d{2}(T\d{2}(:\d{2}(:\d{2}(\.\d{1,3})?)?)?Z?)?)");
    if (!since.empty() && !std::regex_match(since, date))
        throw TCliError(UsageError, "--since \"" + since + "\" is no UTC date: give 2026-03-02 or 2026-03-02T10:00");
    // The text goes on unchanged and an empty one passes too, so no --since reaches the store as
    // "".
    return since;
}

// nullopt stands for no --kind, and the caller decides what that means: List hands it to the store
// as it is, Stats takes self-test for the yield.
std::optional<records::TRunKind> CheckedKind(const std::string& kind) {
    if (kind.empty()) return std::nullopt;
    if (const auto known = records::KindFromText(kind)) return known;
    throw TCliError(UsageError, "--kind \"" + kind + "\": give self-test, calibration or \"stream recording\"");
}

// Gives "4.5 .. 5.5 V" for both bounds, ">= 32 bytes" for a low one alone, "<= 2 V" for a high one
// alone and "" for none. Callers test for the empty text to leave out the "limits:" label.
std::string Limits(const std::optional<double>& low, const std::optional<double>& high, const std::string& unit) {
    if (!low && !high) return "";
    // Dereferences without a look, so it may be called only with a bound that is set; the
    // conditions below see to that.
    const auto number = [](const std::optional<double>& v) {
        char text[32];
        std::snprintf(text, sizeof text, "%.6g", *v);
        return std::string(text);
    };
    const std::string u = unit.empty() ? "" : " " + unit;
    if (low && high) return number(low) + " .. " + number(high) + u;
    return low ? ">= " + number(low) + u : "<= " + number(high) + u;
}

// Nine significant digits where Limits prints six, so a measured value shows finer than its
// bounds. The longest result, such as "-1.23456789e+308", has 16 characters and fits the buffer.
std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The run an id names: the whole id, or its first characters when only one run starts so.
std::string ResolvedId(records::TRecordStore& store, const std::string& id) {
    if (id.empty()) throw TCliError(UsageError, "give a run's id (orbentix records list shows them)");
    // Two matches are enough to tell a unique beginning from an ambiguous one, so no more are
    // asked for.
    const std::vector<std::string> ids = store.IdsStartingWith(id, 2);
    if (ids.size() == 1) return ids[0];
    // An id that matches nothing is a failure of the lookup, not of the command line, hence
    // CardFailed here and UsageError for an empty or ambiguous id.
    if (ids.empty()) throw TCliError(CardFailed, "no run " + id + " in " + store.Database().Where());
    throw TCliError(UsageError, "more than one run starts with " + id + ": give more of its id");
}

int List(const TRecordsOptions& o, records::TRecordStore& store) {
    // The filter is filled by position: serial, since, kind, limit. The two checks run while it is
    // built, so a bad date or kind throws before the store is asked.
    const auto runs = store.List({o.Serial, CheckedSince(o.Since), CheckedKind(o.Kind), o.Limit});
    if (o.Json) {
        // Starts as an array so that no runs print as [] and not as null, which is what a
        // default-made JSON value would give.
        ordered_json list = ordered_json::array();
        for (const auto& r : runs)
            list.push_back({{"id", r.Id}, {"kind", records::KindText(r.Kind)}, {"serial", r.Serial},
                            {"station", r.Station}, {"operator", r.Operator}, {"started_utc", r.StartedUtc},
                            {"outcome", records::OutcomeText(r.Outcome)}, {"reason", r.Reason}});
        std::printf("%s\n", list.dump(2).c_str());
        return Done;
    }
    std::printf("%zu run%s in %s\n", runs.size(), runs.size() == 1 ? "" : "s", store.Database().Where().c_str());
    for (const auto& r : runs)
        std::printf("%s  %-16s %-7s %-20s %-16s %-12s %s\n", r.StartedUtc.c_str(),
                    std::string(records::KindText(r.Kind)).c_str(), std::string(records::OutcomeText(r.Outcome)).c_str(),
                    r.Serial.c_str(), r.Station.c_str(), r.Operator.c_str(), r.Id.c_str());
    return Done;
}

// The way from a typed id to a whole run, shared by show, export and certificate, so all three
// take a shortened id and fail alike on an unknown one.
records::TRunRecord LoadedRun(records::TRecordStore& store, const std::string& id) {
    return store.Load(ResolvedId(store, id)).value();
}

// The export's text. A text that is no UTF-8 (a serial read off a damaged card) is written with
// its bad bytes replaced rather than failing the export.
std::string JsonText(const ordered_json& json) {
    return json.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

int Show(const TRecordsOptions& o, records::TRecordStore& store) {
    const records::TRunRecord run = LoadedRun(store, o.Id);
    // Uses the same two calls as Export, so show --json and export print the same text for a run.
    if (o.Json) {
        std::fputs(JsonText(records::RunJson(run)).c_str(), stdout);
        return Done;
    }
    // The std::string temporaries here and below live until the whole printf call is done, so
    // their c_str() pointers hold while it reads them. Storing such a pointer for a later line
    // would leave it dangling.
    std::printf("run %s: %s, %s\n", run.Id.c_str(), std::string(records::KindText(run.Kind)).c_str(),
                std::string(records::OutcomeText(run.Outcome)).c_str());
    std::printf("  card       serial %s, front-end type %s, firmware %s\n", run.Serial.c_str(),
                run.FrontEndType ? std::to_string(*run.FrontEndType).c_str() : "unknown", run.Firmware.c_str());
    std::printf("  station    %s, operator %s, %s\n", run.Station.c_str(), run.Operator.c_str(),
                run.ProgramVersion.c_str());
    std::printf("  time       %s to %s (UTC)\n", run.StartedUtc.c_str(), run.EndedUtc.c_str());
    if (!run.Reason.empty()) std::printf("  reason     %s\n", run.Reason.c_str());
    // The step's outcome is printed as recorded; the limits beside it are for the reader and are
    // not judged again.
    for (const records::TStep& s : run.Steps) {
        const std::string limits = Limits(s.Low, s.High, s.Unit);
        std::printf("  %s  %-26s %s%s%s\n", std::string(records::StepOutcomeText(s.Outcome)).c_str(), s.Name.c_str(),
                    s.Text.c_str(), limits.empty() ? "" : "   limits: ", limits.c_str());
    }
    if (!run.Calibration.empty()) std::printf("  as found -> as left:\n");
    for (const records::TCalibrationValue& v : run.Calibration) {
        // Unlike a step, a calibration value has its verdicts worked out here, the as-found one
        // before the slash and the as-left one after it. With limits -1 .. 1, a value found at 1.5
        // and left at 0.2 ends in "FAIL/PASS".
        const std::string limits = Limits(v.Low, v.High, v.Unit);
        std::printf("    %-22s %s -> %s%s%s   %s/%s\n", v.Name.c_str(), Number(v.AsFound).c_str(),
                    Number(v.AsLeft).c_str(), limits.empty() ? "" : "   limits: ", limits.c_str(),
                    records::WithinLimits(v.AsFound, v.Low, v.High) ? "PASS" : "FAIL",
                    records::WithinLimits(v.AsLeft, v.Low, v.High) ? "PASS" : "FAIL");
    }
    for (const records::TEepromArea& a : run.EepromAreas)
        std::printf("  eeprom 0x%04X  %s -> %s\n", a.Address, records::HexOf(a.Before).c_str(),
                    records::HexOf(a.After).c_str());
    if (run.Recording)
        std::printf("  recording  %s, %lld scans, %s\n", run.Recording->Path.c_str(),
                    static_cast<long long>(run.Recording->Scans), run.Recording->Complete ? "complete" : "incomplete");
    return Done;
}

// A null output means standard output. In that case nothing but the document is printed, so that
// it can be piped; the "written to" line appears only when the document went to a file.
int Export(const TRecordsOptions& o, records::TRecordStore& store, TWholeFile* output) {
    const records::TRunRecord run = LoadedRun(store, o.Id);
    // The run is loaded and its text made in full before the first byte goes to the file, so an
    // unknown id throws with nothing written.
    const std::string text = JsonText(records::RunJson(run));
    if (output == nullptr) {
        std::fputs(text.c_str(), stdout);
        return Done;
    }
    output->Stream() << text;
    output->Commit();
    std::printf("run %s written to %s\n", run.Id.c_str(), output->Path().string().c_str());
    return Done;
}

enum class TCertificateFormat { Html, Pdf };

// The certificate's form, by its file's extension.
TCertificateFormat CertificateFormat(const std::string& output) {
    // extension() keeps the dot, and "Run.PDF" becomes ".pdf" below. The lambda takes an unsigned
    // char because tolower is undefined for negative values, which a plain char can hold in a
    // non-ASCII name. A name without an extension gives "" and ends in the throw.
    std::string extension = std::filesystem::path(output).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".html") return TCertificateFormat::Html;
    if (extension == ".pdf") return TCertificateFormat::Pdf;
    throw TCliError(UsageError, "--output \"" + output + "\": a certificate is written as FILE.html or FILE.pdf");
}

int Certificate(const TRecordsOptions& o, records::TRecordStore& store, TWholeFile& output) {
    const records::TRunRecord run = LoadedRun(store, o.Id);
    // Both forms start from this HTML: it is either written as it stands or handed to the PDF
    // renderer.
    const std::string html = records::CertificateHtml(run);
    if (CertificateFormat(o.Output) == TCertificateFormat::Html) {
        output.Stream() << html;
    } else {
        output.Stream().close();  // weasyprint writes the file
        // The last argument is the output's name with its extension exchanged: "out/run7.pdf"
        // gives "out/run7.html". The rendering goes to Part(), not to the final name, and must be
        // over before the Commit below.
        RenderPdf(html, output.Part(), std::filesystem::path(o.Output).replace_extension(".html").string());
    }
    // Reached only when the writing or rendering did not throw, for both forms.
    output.Commit();
    std::printf("%s of run %s written to %s\n", std::string(records::CertificateTitle(run.Kind)).c_str(),
                run.Id.c_str(), output.Path().string().c_str());
    return Done;
}

// Needs a server, so an empty ServerUrl is a usage error that names the local file where the runs
// stay.
int Sync(records::TRecordKeeper& keeper) {
    if (keeper.Place().ServerUrl.empty())
        throw TCliError(UsageError, "no records server is set (--records or ORBENTIX_RECORDS): the records stay in " +
                                        keeper.Place().LocalFile.string());
    const records::TSyncResult result = keeper.Sync();
    // The counts are printed before the failure is thrown, so a partial delivery is still told:
    // with 3 sent and 1 left, "3 runs sent, 1 waiting" comes first and the error after it.
    std::printf("%d run%s sent, %d waiting\n", result.Sent, result.Sent == 1 ? "" : "s", result.Waiting);
    if (result.Waiting > 0) throw TCliError(CardFailed, "the records server did not take them: " + result.Error);
    return Done;
}

// The distribution of a step's values: how many, the spread, and the quantiles a limit is set from.
ordered_json Distribution(const std::vector<records::TStepValue>& values) {
    std::vector<double> sorted;
    std::vector<std::string> serials;
    for (const auto& v : values) sorted.push_back(v.Value), serials.push_back(v.Serial);
    // unique() drops only equal neighbours, so the serials must be sorted first. It leaves the
    // vector's length alone and returns the new end, hence the subtraction: A, B, A sorts to A, A,
    // B and counts 2 cards.
    std::sort(serials.begin(), serials.end());
    const auto cards = std::unique(serials.begin(), serials.end()) - serials.begin();
    double sum = 0.0;
    for (const double v : sorted) sum += v;
    // No values give a mean of 0 instead of 0/0, which would be NaN and turn into null in the
    // JSON.
    const double mean = sorted.empty() ? 0.0 : sum / sorted.size();
    // The squared deviations need the finished mean, hence a second pass over the values.
    double square = 0.0;
    for (const double v : sorted) square += (v - mean) * (v - mean);
    const auto quantile = [&](double q) {
        if (sorted.empty()) return 0.0;
        const double at = q * (sorted.size() - 1);
        const std::size_t below = static_cast<std::size_t>(at);
        const double part = at - below;
        return below + 1 < sorted.size() ? sorted[below] * (1 - part) + sorted[below + 1] * part : sorted[below];
    };
    // Counts the outcomes stored with the values; no limit is applied again here.
    const int64_t failed = std::count_if(values.begin(), values.end(),
                                         [](const auto& v) { return v.Outcome == records::TStepOutcome::Fail; });
    // The standard deviation is the sample one, divided by n - 1: values 1, 2, 3 have mean 2 and
    // squares summing to 2, so it is sqrt(2 / 2) = 1. A single value would divide by zero and gets
    // 0. Stats reads these keys by name, so renaming one means changing it there too.
    return {{"values", sorted.size()},     {"cards", cards},
            {"failed", failed},            {"min", sorted.empty() ? 0.0 : sorted.front()},
            {"p01", quantile(0.01)},       {"p05", quantile(0.05)},
            {"median", quantile(0.5)},     {"p95", quantile(0.95)},
            {"p99", quantile(0.99)},       {"max", sorted.empty() ? 0.0 : sorted.back()},
            {"mean", mean},                {"stddev", sorted.size() > 1 ? std::sqrt(square / (sorted.size() - 1)) : 0.0}};
}

// Each branch first builds its answer as JSON. Without --json it prints a table from that same
// JSON and returns; with --json it falls through to the one dump at the end, so both forms show
// the same figures.
int Stats(const TRecordsOptions& o, records::TRecordStore& store) {
    const std::string since = CheckedSince(o.Since);
    ordered_json result;
    if (o.What == "yield") {
        result = ordered_json::array();
        // The yield is a fraction in the JSON and a percentage in the table: 47 passed of 50 runs
        // is 0.94 and prints as 94.0%. The cast keeps the division from being a whole-number one,
        // and a day with no runs gets 0.
        for (const auto& d : store.YieldPerStationAndDay(CheckedKind(o.Kind).value_or(records::TRunKind::SelfTest), since))
            result.push_back({{"station", d.Station}, {"day", d.Day}, {"runs", d.Runs}, {"passed", d.Passed},
                              {"yield", d.Runs ? static_cast<double>(d.Passed) / d.Runs : 0.0}});
        if (!o.Json) {
            std::printf("%-10s  %-24s %6s %6s %7s\n", "day", "station", "runs", "passed", "yield");
            for (const auto& d : result)
                std::printf("%-10s  %-24s %6lld %6lld %6.1f%%\n", d["day"].get<std::string>().c_str(),
                            d["station"].get<std::string>().c_str(), d["runs"].get<long long>(),
                            d["passed"].get<long long>(), 100.0 * d["yield"].get<double>());
            return Done;
        }
    } else if (o.What == "values") {
        // The command line cannot demand --step, because yield and as-found do without it, so it
        // is demanded here.
        if (o.Step.empty()) throw TCliError(UsageError, "records stats values needs --step NAME (a step's name, e.g. \"ao0->ai0 +9 V\")");
        result = Distribution(store.StepValues(o.Step, since));
        // Added after the distribution, so it is the last key: ordered_json keeps the order of
        // insertion.
        result["step"] = o.Step;
        if (!o.Json) {
            std::printf("step \"%s\": %lld values of %lld cards, %lld failed\n", o.Step.c_str(),
                        result["values"].get<long long>(), result["cards"].get<long long>(),
                        result["failed"].get<long long>());
            // These must be keys that Distribution sets. A name it lacks would be inserted as null
            // by operator[], and get<double>() would throw on it.
            for (const char* key : {"min", "p01", "p05", "median", "p95", "p99", "max", "mean", "stddev"})
                std::printf("  %-7s %s\n", key, Number(result[key].get<double>()).c_str());
            return Done;
        }
    } else {
        // Can only be as-found, since the option's IsMember check lets no fourth word through.
        result = ordered_json::array();
        // A bound that is not set is written as null rather than left out, so each entry has the
        // same keys.
        for (const auto& f : store.AsFoundOutOfLimits(since))
            result.push_back({{"run_id", f.RunId}, {"serial", f.Serial}, {"started_utc", f.StartedUtc},
                              {"station", f.Station}, {"name", f.Name}, {"as_found", f.AsFound},
                              {"low_limit", f.Low ? ordered_json(*f.Low) : ordered_json()},
                              {"high_limit", f.High ? ordered_json(*f.High) : ordered_json()}});
        if (!o.Json) {
            std::printf("%zu value%s found outside %s limits\n", result.size(), result.size() == 1 ? "" : "s",
                        result.size() == 1 ? "its" : "their");
            for (const auto& f : result)
                std::printf("%s  %-20s %-22s %s  (run %s)\n", f["started_utc"].get<std::string>().c_str(),
                            f["serial"].get<std::string>().c_str(), f["name"].get<std::string>().c_str(),
                            Number(f["as_found"].get<double>()).c_str(), f["run_id"].get<std::string>().c_str());
            return Done;
        }
    }
    std::printf("%s\n", result.dump(2).c_str());
    return Done;
}

// Runs one use of the command: output file first, then the keeper, then the action. The order
// decides which error is told when several things are wrong.
int Records(const TRecordsOptions& o, const TGlobalOptions& global) {
    // The file to write before anything else: a path that cannot be written is told first.
    std::unique_ptr<TWholeFile> output;
    // Without --output the pointer stays null, which Export takes as standard output.
    if (o.Action == "export" && !o.Output.empty()) output = std::make_unique<TWholeFile>(o.Output, "the export");
    if (o.Action == "certificate") {
        // Called only for its throw: a wrong extension is refused before a file is opened for it.
        // Certificate asks again for the form itself.
        CertificateFormat(o.Output);
        output = std::make_unique<TWholeFile>(o.Output, "the certificate");
    }
    if (!records::HasRecordStore()) throw TCliError(UsageError, "this build of orbentix keeps no records");
    try {
        // Inside the try because making the keeper can itself throw a TRecordsError, for instance
        // for a bad server URL.
        records::TRecordKeeper& keeper = Keeper(global);
        // Sync works on the keeper and returns before the reader is opened and before the notice
        // about waiting runs, which would only advise what is being done.
        if (o.Action == "sync") return Sync(keeper);
        records::TRecordStore& store = keeper.Reader();
        // The server's runs are not all there is while some wait on this station.
        if (const int waiting = keeper.Place().ServerUrl.empty() ? 0 : keeper.Waiting(); waiting > 0)
            std::fprintf(stderr, "orbentix: %d run%s of this station wait%s for the server (orbentix records sync)\n",
                         waiting, waiting == 1 ? "" : "s", waiting == 1 ? "s" : "");
        // The notice above went to standard error, so the output of the actions from here on stays
        // parseable JSON under --json.
        if (o.Action == "list") return List(o, store);
        if (o.Action == "show") return Show(o, store);
        if (o.Action == "export") return Export(o, store, output.get());
        // The dereference holds because the certificate branch at the top has made the file for
        // this action.
        if (o.Action == "certificate") return Certificate(o, store, *output);
        return Stats(o, store);
    } catch (const TRecordsError& e) {
        throw RecordsFailure(e);
    }
}

}  // namespace

void AddRecordsCommand(CLI::App& app, const TGlobalOptions& global, TRuns& runs) {
    // Shared by the subcommands: several options write to the same field, such as the ID of show,
    // export and certificate. That works because exactly one subcommand is accepted per use of
    // records.
    auto o = std::make_shared<TRecordsOptions>();
    auto* r = app.add_subcommand("records", "The records of self-tests, calibrations and recordings: list, show, "
                                            "export, certificate, sync, stats");
    r->require_subcommand(1, 1);
    auto* list = NoteAction(r->add_subcommand("list", "The runs, newest first"), o->Action);
    list->add_option("--serial", o->Serial, "Only this card's runs")->type_name("SERIAL");
    list->add_option("--since", o->Since, "Only runs started on or after this UTC date or time")->type_name("DATE");
    list->add_option("--kind", o->Kind, "Only self-test, calibration or \"stream recording\" runs")->type_name("KIND");
    // Starts at 1, so a typed 0 is refused and cannot be mistaken for the default that means no
    // --limit.
    list->add_option("--limit", o->Limit, "At most this many")->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    list->add_flag("--json", o->Json, "As JSON");
    auto* show = NoteAction(r->add_subcommand("show", "One run whole: its steps, values and files"), o->Action);
    show->add_option("ID", o->Id, "The run's id (its first characters do)")->required();
    show->add_flag("--json", o->Json, "As the JSON of records export");
    auto* exported = NoteAction(r->add_subcommand("export", "One run as a document for other tools"), o->Action);
    exported->add_option("ID", o->Id, "The run's id (its first characters do)")->required();
    // Required and checked, but not read afterwards: json is the only form there is, and Export
    // writes it without asking.
    exported->add_option("--format", o->Format, "The document's form: json")
        ->required()
        ->check(CLI::IsMember({"json"}));
    exported->add_option("--output", o->Output, "Into this file instead of standard output")->type_name("FILE");
    auto* certificate = NoteAction(r->add_subcommand("certificate", "One run's certificate, to print (A4): HTML, or "
                                                                    "PDF made by weasyprint"),
                                   o->Action);
    certificate->add_option("ID", o->Id, "The run's id (its first characters do)")->required();
    certificate->add_option("--output", o->Output, "The certificate's file")
        ->required()
        ->type_name("FILE.html|FILE.pdf");
    NoteAction(r->add_subcommand("sync", "Sends the runs that wait in the local file to the records server"), o->Action);
    auto* stats = NoteAction(r->add_subcommand("stats", "The line's statistics: yield per station and day, a step's "
                                                        "values across cards, as-found values out of limits"),
                             o->Action);
    stats->add_option("WHAT", o->What, "yield, values or as-found")->required()->check(CLI::IsMember({"yield", "values", "as-found"}));
    stats->add_option("--step", o->Step, "The step whose values (values)")->type_name("NAME");
    // Taken only by yield; values and as-found do not look at it, so it is not even checked for
    // them.
    stats->add_option("--kind", o->Kind, "The runs' kind (yield; default self-test)")->type_name("KIND");
    stats->add_option("--since", o->Since, "Only runs started on or after this UTC date or time")->type_name("DATE");
    stats->add_flag("--json", o->Json, "As JSON");
    // The lambda keeps a reference to global, which must therefore outlive the runs noted here.
    // The options come in as the argument, so the lambda does not read the shared set itself.
    RunEachUse<TRecordsOptions>(r, runs, o, [&global](const TRecordsOptions& given) { return Records(given, global); });
}

}  // namespace orbentix::cli
