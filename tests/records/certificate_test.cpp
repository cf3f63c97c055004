// A run's certificate: a page of its own (nothing fetched, no script), every text of the record
// escaped, every number of the record on it with the digits that give the value back.

#include <gtest/gtest.h>

#include <cstdlib>

#include "records/certificate.h"
#include "sample_runs.h"

namespace orbentix::records {
namespace {

using testing::EmptyRun;
using testing::FullCalibrationRun;

// Whether the page has `content` as an element's whole text (a number in its cell).
bool HasCell(const std::string& html, const std::string& content) {
    return html.find(">" + content + "<") != std::string::npos;
}

TEST(Certificate, EscapesEveryTextOfTheRecord) {
    const std::string html = CertificateHtml(FullCalibrationRun());
    // The page has no script of its own: any "<script" could only have come from the record.
    EXPECT_EQ(html.find("<script"), std::string::npos);
    for (const char* escaped : {"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;",  // the serial
                                "Jo O&#39;Brien &amp; &quot;Co&quot;",                 // the operator
                                "line-3 &lt;station&gt; ä", "ttl &lt;walking&gt; ones", "/data/run &amp; 1.h5",
                                "8 lines &amp; more", "0.30000000000000004 &gt; 0.001"})
        EXPECT_NE(html.find(escaped), std::string::npos) << escaped;
    for (const char* raw : {"Jo O'Brien", "\"Co\"", "<station>", "<walking>", "run & 1"})
        EXPECT_EQ(html.find(raw), std::string::npos) << raw;
    // Self-contained: nothing to load from anywhere.
    for (const char* fetch : {"http:", "https:", "src=", "href=", "<link", "@import", "url("})
        EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
}

TEST(Certificate, EveryNumberOfTheRecordIsOnIt) {
    const TRunRecord run = FullCalibrationRun();
    const std::string html = CertificateHtml(run);
    const auto expectNumber = [&](double value, const std::string& what) {
        const std::string text = ExactNumber(value);
        EXPECT_TRUE(HasCell(html, text)) << what << ": " << text;
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), value) << what << " printed as " << text;
    };
    for (const TCalibrationValue& v : run.Calibration) {
        expectNumber(v.AsFound, v.Name + " as found");
        expectNumber(v.AsLeft, v.Name + " as left");
        if (v.Low) expectNumber(*v.Low, v.Name + " low limit");
        if (v.High) expectNumber(*v.High, v.Name + " high limit");
    }
    for (const TStep& s : run.Steps) {
        if (s.Value) expectNumber(*s.Value, s.Name);
        if (s.Low) expectNumber(*s.Low, s.Name + " low limit");
        if (s.High) expectNumber(*s.High, s.Name + " high limit");
    }
    // The value beyond its limit fails as left, the one on its limits passes.
    const std::size_t offset = html.find(">offset 3<");
    ASSERT_NE(offset, std::string::npos);
    const std::string row = html.substr(offset, html.find("</tr>", offset) - offset);
    EXPECT_NE(row.find(">PASS<"), std::string::npos) << row;
    EXPECT_NE(row.find(">FAIL<"), std::string::npos) << row;
    const std::size_t gain = html.find(">gain at limit<");
    EXPECT_EQ(html.substr(gain, html.find("</tr>", gain) - gain).find("FAIL"), std::string::npos);
    // The EEPROM bytes in hex, eight to a line, with the address and the count.
    EXPECT_NE(html.find("0x1806"), std::string::npos);
    EXPECT_TRUE(HasCell(html, "9"));
    EXPECT_NE(html.find("00 ff 12 34 56 78 9a bc<br>de"), std::string::npos);
    EXPECT_NE(html.find("01 fe 12 34 56 78 9a bc<br>df"), std::string::npos);
}

TEST(Certificate, TitleAndPartsFollowTheRunsKind) {
    struct TCase {
        TRunKind Kind;
        const char* Title;
        bool Values, Recording;
    };
    for (const TCase& c : {TCase{TRunKind::SelfTest, "Self-test certificate", false, false},
                           TCase{TRunKind::Calibration, "Calibration certificate", true, false},
                           TCase{TRunKind::StreamRecording, "Recording record", false, true}}) {
        TRunRecord run = EmptyRun();
        run.Kind = c.Kind;
        const std::string html = CertificateHtml(run);
        EXPECT_NE(html.find("<h1>" + std::string(c.Title) + "</h1>"), std::string::npos) << c.Title;
        EXPECT_EQ(html.find("<h2>Values set") != std::string::npos, c.Values) << c.Title;
        EXPECT_EQ(html.find("<h2>EEPROM areas changed") != std::string::npos, c.Values) << c.Title;
        EXPECT_EQ(html.find("<h2>Recording</h2>") != std::string::npos, c.Recording) << c.Title;
        EXPECT_NE(html.find(">unknown<"), std::string::npos) << "no front-end type";
        EXPECT_NE(html.find("@page"), std::string::npos);
    }
}

}  // namespace
}  // namespace orbentix::records
