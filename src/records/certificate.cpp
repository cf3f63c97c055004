/*
 * Builds the HTML page of a run as one string, from the top down, and holds the number and text
 * formatting it needs. CertificateHtml writes the head, the outcome and the facts of the run, then
 * picks the further sections by the run's kind and by what the record holds. Those sections come
 * from helpers that return finished HTML, either a table or a sentence that there is nothing to
 * show. Record texts go through HtmlEscaped before they reach Cell or Fact, which insert what they
 * get unchanged.
 */
#include "records/certificate.h"

#include <charconv>
#include <cstdio>

namespace orbentix::records {

namespace {

// Black on white for any printer, rows kept whole across pages, the header row repeated on each,
// and long texts (paths, serials) broken wherever they must rather than running off the page.
constexpr const char* Style = R"css(
@page {
  size: A4;
  margin: 14mm 12mm 18mm 12mm;
  @bottom-left { content: "Serial " string(serial) ", run " string(run-id); font: 7.5pt "DejaVu Sans", sans-serif; }
  @bottom-right { content: "Page " counter(page) " of " counter(pages); font: 7.5pt "DejaVu Sans", sans-serif; }
}
html { color: #000; background: #fff; }
body { margin: 0; font: 9pt/1.35 "DejaVu Sans", "Liberation Sans", Arial, sans-serif; }
h1 { font-size: 18pt; margin: 0 0 3mm 0; }
h2 { font-size: 11.5pt; margin: 6mm 0 2mm 0; page-break-after: avoid; break-after: avoid; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
thead { display: table-header-group; }
tr, th, td { page-break-inside: avoid; break-inside: avoid; }
th, td { text-align: left; vertical-align: top; padding: 0.9mm 1.2mm; overflow-wrap: anywhere; }
table.facts th { width: 16%; font-weight: normal; }
table.facts td { width: 34%; font-weight: bold; }
table.facts tr { border-bottom: 0.5pt solid #000; }
td.serial { string-set: serial content(); }
td.run-id { string-set: run-id content(); }
table.grid { font-size: 8.5pt; line-height: 1.25; }
table.grid th, table.grid td { border: 0.5pt solid #000; padding-top: 0.5mm; padding-bottom: 0.5mm; }
table.grid thead th { font-size: 8pt; }
table.grid thead tr:last-child th { border-bottom: 1.2pt solid #000; }
td.num { text-align: right; font-size: 7.5pt; font-variant-numeric: tabular-nums; padding: 0.5mm 0.8mm 0.5mm 0.6mm; }
td.hex { font-family: "DejaVu Sans Mono", "Liberation Mono", monospace; font-size: 7.5pt; }
.note { display: block; font-size: 7pt; font-style: italic; text-align: left; }
.outcome { display: inline-block; border: 1.5pt solid #000; padding: 1mm 4mm; font-size: 13pt; font-weight: bold; }
.fail { font-weight: bold; text-decoration: underline; }
p.none { font-style: italic; }
footer { margin-top: 5mm; font-size: 7.5pt; border-top: 0.5pt solid #000; padding-top: 1.5mm; }
)css";

constexpr const char* Missing = "&mdash;";

std::string Number(const std::optional<double>& value) { return value ? ExactNumber(*value) : Missing; }

// Puts html in as it stands, since callers pass markup such as spans and line breaks; plain text
// from the record has to be escaped before it comes here. Without cls the cell carries no class.
std::string Cell(const std::string& html, const char* cls = nullptr) {
    return cls ? std::string("<td class=\"") + cls + "\">" + html + "</td>" : "<td>" + html + "</td>";
}

// Only the exact word FAIL is marked, by weight and underline rather than colour, so it still
// stands out on a black and white print. Any other result is printed plain.
std::string ResultCell(std::string_view result) {
    const bool failed = result == "FAIL";
    return Cell(std::string(failed ? "<span class=\"fail\">" : "") + std::string(result) + (failed ? "</span>" : ""),
                "result");
}

struct TColumn {
    const char* Name;
    int Percent;  // of the page's width: the widths are fixed, so no text can push the table off the page
};

// A table's start: its columns' widths and its header row, repeated on every page it runs onto.
std::string TableStart(const char* cls, std::initializer_list<TColumn> columns, const std::string& headerRows = "") {
    std::string html = std::string("<table class=\"grid ") + cls + "\">\n<colgroup>";
    for (const TColumn& c : columns) html += "<col style=\"width: " + std::to_string(c.Percent) + "%\">";
    html += "</colgroup>\n<thead>";
    // headerRows replaces the row made from the column names, for a header that needs more than
    // one row; the names are then not used.
    if (headerRows.empty()) {
        html += "<tr>";
        for (const TColumn& c : columns) html += std::string("<th>") + c.Name + "</th>";
        html += "</tr>";
    }
    return html + headerRows + "</thead>\n<tbody>\n";
}

std::string Fact(const char* name, const std::string& html, const char* cls = nullptr) {
    return std::string("<th>") + name + "</th>" + Cell(html, cls);
}

// Bytes as hex pairs, eight to a line: a reader compares them with a dump.
std::string HexLines(const std::vector<uint8_t>& bytes) {
    // Two digits a byte without separators are expected here: byte i is taken from position 2 * i,
    // so byte 8 comes from digits 16 and 17.
    const std::string hex = HexOf(bytes);
    std::string html;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // The separator goes before a byte, not after it, so the text never ends in one. Bytes 0
        // to 7 share a line and byte 8 starts the next.
        if (i > 0) html += i % 8 == 0 ? "<br>" : " ";
        html.append(hex, 2 * i, 2);
    }
    return html.empty() ? "(none)" : html;
}

std::string Steps(const TRunRecord& run) {
    if (run.Steps.empty()) return "<p class=\"none\">The run recorded no steps.</p>\n";
    // Room for the longest numbers a double prints as (-0.0009301850947599719).
    std::string html = TableStart("steps", {{"Step", 22}, {"Measured", 22}, {"Unit", 7}, {"Low limit", 20},
                                            {"High limit", 20}, {"Result", 9}});
    for (const TStep& s : run.Steps) {
        // The number is what the limits judge; without one, the step's own words are what it measured.
        // A failed step also says what went wrong.
        std::string measured = s.Value ? ExactNumber(*s.Value) : HtmlEscaped(s.Text);
        // The note is only for a step with a number: without one, the text already stands as the
        // measured value and would be printed twice.
        if (s.Value && s.Outcome == TStepOutcome::Fail && !s.Text.empty())
            measured += "<span class=\"note\">" + HtmlEscaped(s.Text) + "</span>";
        html += "<tr>" + Cell(HtmlEscaped(s.Name)) + Cell(measured, s.Value ? "num" : nullptr) +
                Cell(HtmlEscaped(s.Unit)) + Cell(Number(s.Low), "num") + Cell(Number(s.High), "num") +
                ResultCell(StepOutcomeText(s.Outcome)) + "</tr>\n";
    }
    return html + "</tbody></table>\n";
}

// The verdicts are worked out here from the recorded values. As found and as left are judged by
// the same limits, so a row can read FAIL and then PASS.
std::string CalibrationValues(const TRunRecord& run) {
    if (run.Calibration.empty()) return "<p class=\"none\">The run set no values.</p>\n";
    // The names are blank because the header rows are given whole. Four cells spanning two rows
    // and two spanning two columns make 4 + 2 * 2 = 8 columns, which must match the eight widths
    // and the eight cells of each row below.
    std::string html = TableStart("calibration",
                                  {{"", 16}, {"", 5}, {"", 15}, {"", 15}, {"", 17}, {"", 7}, {"", 18}, {"", 7}},
                                  "<tr><th rowspan=\"2\">Name</th><th rowspan=\"2\">Unit</th><th rowspan=\"2\">Low "
                                  "limit</th><th rowspan=\"2\">High limit</th><th colspan=\"2\">As found</th><th "
                                  "colspan=\"2\">As left</th></tr>\n<tr><th>Value</th><th>Result</th><th>Value</th>"
                                  "<th>Result</th></tr>");
    for (const TCalibrationValue& v : run.Calibration)
        html += "<tr>" + Cell(HtmlEscaped(v.Name)) + Cell(HtmlEscaped(v.Unit)) + Cell(Number(v.Low), "num") +
                Cell(Number(v.High), "num") + Cell(ExactNumber(v.AsFound), "num") +
                ResultCell(WithinLimits(v.AsFound, v.Low, v.High) ? "PASS" : "FAIL") +
                Cell(ExactNumber(v.AsLeft), "num") +
                ResultCell(WithinLimits(v.AsLeft, v.Low, v.High) ? "PASS" : "FAIL") + "</tr>\n";
    return html + "</tbody></table>\n";
}

std::string EepromAreas(const TRunRecord& run) {
    if (run.EepromAreas.empty()) return "<p class=\"none\">No EEPROM bytes were changed.</p>\n";
    std::string html = TableStart("eeprom", {{"Address", 14}, {"Bytes", 8}, {"Before", 39}, {"After", 39}});
    for (const TEepromArea& a : run.EepromAreas) {
        char address[48];
        // The line break is markup inside the text, so the address goes to Cell unescaped; address
        // 256 gives 0x0100 over (256). A 32-bit address needs at most 26 characters, well within
        // the buffer.
        std::snprintf(address, sizeof address, "0x%04X<br>(%u)", a.Address, a.Address);
        const std::string count = a.Before.size() == a.After.size()
                                      ? std::to_string(a.Before.size())
                                      : std::to_string(a.Before.size()) + " / " + std::to_string(a.After.size());
        html += "<tr>" + Cell(address, "num") + Cell(count, "num") + Cell(HexLines(a.Before), "hex") +
                Cell(HexLines(a.After), "hex") + "</tr>\n";
    }
    return html + "</tbody></table>\n";
}

std::string RecordingFile(const TRunRecord& run) {
    if (!run.Recording) return "<p class=\"none\">The run left no file.</p>\n";
    const TRecordingFile& file = *run.Recording;
    return "<table class=\"facts\">\n<tr>" + Fact("File", HtmlEscaped(file.Path)) + "</tr>\n<tr>" +
           Fact("Scans", std::to_string(file.Scans)) + "</tr>\n<tr>" +
           Fact("Complete", file.Complete ? "yes" : "no (the recording ended early)") + "</tr>\n</table>\n";
}

}  // namespace

// The switch has no default, so a compiler can warn about a kind added without a title; until then
// such a kind gets the general title after the switch.
std::string_view CertificateTitle(TRunKind kind) {
    switch (kind) {
        case TRunKind::SelfTest: return "Self-test certificate";
        case TRunKind::Calibration: return "Calibration certificate";
        case TRunKind::StreamRecording: return "Recording record";
    }
    return "Run record";
}

// Goes over the input once and never looks at its own output, so the & of an added entity is not
// escaped again. A text that already holds an entity has its & escaped and is shown literally.
std::string HtmlEscaped(std::string_view text) {
    std::string html;
    html.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': html += "&amp;"; break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            case '"': html += "&quot;"; break;
            case '\'': html += "&#39;"; break;
            default: html += c;
        }
    }
    return html;
}

std::string ExactNumber(double value) {
    char text[64];
    // Without a format or precision, to_chars picks the shortest digits that read back the same,
    // and it uses a point in every locale. It writes no terminating zero, so the string is cut at
    // the returned end. The longest double takes 24 characters, so 64 are enough.
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return std::string(text, end);
}

std::string CertificateHtml(const TRunRecord& run) {
    const std::string title(CertificateTitle(run.Kind));
    const std::string_view outcome = OutcomeText(run.Outcome);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title + " " +
                       HtmlEscaped(run.Serial) + "</title>\n<style>" + Style + "</style>\n</head>\n<body>\n";
    html += "<h1>" + title + "</h1>\n";
    html += "<p><span class=\"outcome\">Outcome: " + std::string(outcome) + "</span></p>\n";

    html += "<h2>Card and run</h2>\n<table class=\"facts\">\n";
    // The serial class is more than looks: the style picks the cell's content up by it and repeats
    // it at the foot of each printed page, as it does with run-id below.
    html += "<tr>" + Fact("Serial number", HtmlEscaped(run.Serial), "serial") +
            Fact("Front-end type", run.FrontEndType ? std::to_string(*run.FrontEndType) : "unknown") + "</tr>\n";
    html += "<tr>" + Fact("Firmware", HtmlEscaped(run.Firmware)) +
            Fact("Program", HtmlEscaped(run.ProgramVersion)) + "</tr>\n";
    html += "<tr>" + Fact("Station", HtmlEscaped(run.Station)) + Fact("Operator", HtmlEscaped(run.Operator)) +
            "</tr>\n";
    html += "<tr>" + Fact("Started (UTC)", HtmlEscaped(run.StartedUtc)) +
            Fact("Ended (UTC)", HtmlEscaped(run.EndedUtc)) + "</tr>\n";
    html += "<tr><th>Run id</th><td class=\"run-id\" colspan=\"3\">" + HtmlEscaped(run.Id) + "</td></tr>\n";
    if (!run.Reason.empty()) html += "<tr><th>Reason</th><td colspan=\"3\">" + HtmlEscaped(run.Reason) + "</td></tr>\n";
    html += "</table>\n";

    // A calibration sets values rather than checking steps: its steps show only when it has some.
    if (run.Kind == TRunKind::SelfTest || !run.Steps.empty()) html += "<h2>Steps</h2>\n" + Steps(run);
    // A calibration shows both sections even when they are empty, so the page says outright that
    // no values were set or no bytes changed. Another kind of run gets both only when it has
    // values.
    if (run.Kind == TRunKind::Calibration || !run.Calibration.empty()) {
        html += "<h2>Values set: as found and as left</h2>\n" + CalibrationValues(run);
        html += "<h2>EEPROM areas changed</h2>\n" + EepromAreas(run);
    } else if (!run.EepromAreas.empty()) {
        html += "<h2>EEPROM areas changed</h2>\n" + EepromAreas(run);
    }
    // A recording run without a file gets the section too, with the sentence that it left none.
    if (run.Kind == TRunKind::StreamRecording || run.Recording) html += "<h2>Recording</h2>\n" + RecordingFile(run);

    html += "<footer>The run as the records keep it. Numbers are printed with the digits that give the recorded "
            "value exactly; <code>orbentix records export " +
            HtmlEscaped(run.Id) + " --format json</code> gives the same figures.</footer>\n";
    return html + "</body>\n</html>\n";
}

}  // namespace orbentix::records
