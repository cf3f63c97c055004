#pragma once
// A run's certificate: one self-contained HTML page (its style inline, no script, nothing fetched)
// that prints on A4 in black on white. It shows what the JSON export holds, every text of the
// record escaped and every number with the digits that read back as the record's value.

#include <string>

#include "records/run_record.h"

namespace orbentix::records {

// The page's title for a run of this kind: "Self-test certificate", ...
std::string_view CertificateTitle(TRunKind kind);
std::string CertificateHtml(const TRunRecord& run);

// Text for HTML's text and attribute values: & < > " ' as their entities.
std::string HtmlEscaped(std::string_view text);
// The shortest decimal that reads back as `value` exactly ("8.99987", "-3.0517578125e-06").
std::string ExactNumber(double value);

}  // namespace orbentix::records
