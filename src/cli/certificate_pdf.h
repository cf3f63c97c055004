#pragma once
// A certificate's page as PDF, made by Debian's weasyprint program (HTML and CSS to PDF without
// a browser), started with an argument vector on a temporary copy of the page.

#include <filesystem>
#include <string>

namespace orbentix::cli {

// Writes the page `html` as the PDF file `pdf`. A card failure (exit 3) when weasyprint is not
// installed (saying to install it or to write `htmlInstead` and print that) or makes no PDF.
void RenderPdf(const std::string& html, const std::filesystem::path& pdf, const std::string& htmlInstead);

}  // namespace orbentix::cli
