/*
 * Turns an HTML page into a PDF: the page goes into a temporary folder, weasyprint runs on it, and
 * the result is checked before RenderPdf returns. The same folder takes the program's log, whose
 * last line with text ends up in the error message. A scope object owns the folder, so it is
 * removed on success and on every throw alike.
 */
#include "certificate_pdf.h"

#include <fstream>
#include <memory>
#include <system_error>

#include "cli_common.h"
#include "os_process.h"

namespace orbentix::cli {

namespace {

constexpr const char* Renderer = "weasyprint";

// A folder of this run's own, removed with everything in it.
class TScratchFolder {
public:
    TScratchFolder() : path_(platform::MakeTemporaryDirectory("orbentix-certificate-")) {}
    ~TScratchFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would remove the same folder a second time, while the other object still uses it.
    TScratchFolder(const TScratchFolder&) = delete;
    TScratchFolder& operator=(const TScratchFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// The last line weasyprint wrote: its error, when it failed.
std::string LastLine(const std::filesystem::path& file) {
    // A missing or blank log gives an empty string, which the caller checks for.
    std::ifstream in(file);
    std::string line, last;
    while (std::getline(in, line))
        if (line.find_first_not_of(" \t\r") != std::string::npos) last = line;
    while (!last.empty() && (last.back() == '\r' || last.back() == ' ')) last.pop_back();
    return last;
}

bool StartsAsPdf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    char head[5] = {};
    // A file shorter than five bytes, or one that does not exist, fails the read and counts as no
    // PDF.
    return in.read(head, sizeof head) && std::string(head, sizeof head) == "%PDF-";
}

}  // namespace

void RenderPdf(const std::string& html, const std::filesystem::path& pdf, const std::string& htmlInstead) {
    // Declared outside the try block so that the folder outlives it.
    std::unique_ptr<TScratchFolder> scratch;
    try {
        scratch = std::make_unique<TScratchFolder>();
    } catch (const std::filesystem::filesystem_error& e) {
        throw TCliError(CardFailed, std::string("no temporary folder for the certificate's page: ") + e.what());
    }
    const std::filesystem::path page = scratch->Path() / "certificate.html", log = scratch->Path() / "weasyprint.txt";
    {
        // The inner scope closes the page before weasyprint opens it; binary mode keeps its bytes
        // unchanged.
        std::ofstream out(page, std::ios::binary);
        out << html;
        if (!out.flush()) throw TCliError(CardFailed, "the certificate's page cannot be written to " + page.string());
    }
    // The files after "--": no file name is read as one of its options.
    const platform::TProgramEnd end =
        platform::RunProgram(Renderer, {"--encoding", "utf-8", "--", page.string(), pdf.string()}, log);
    using TWay = platform::TProgramEnd::TWay;
    if (end.Way == TWay::NotFound)
        throw TCliError(CardFailed, "a PDF certificate needs the program weasyprint, which is not installed: install "
                                    "Debian's weasyprint (apt-get install weasyprint), or write " +
                                        htmlInstead + " and print that");
    if (end.Way == TWay::NotStarted) throw TCliError(CardFailed, "weasyprint cannot be started: " + end.Why);
    if (end.Way == TWay::Killed) throw TCliError(CardFailed, "weasyprint ended without a PDF: " + end.Why);
    // An exit code of 0 is not enough: the output must also begin like a PDF.
    if (end.ExitCode != 0 || !StartsAsPdf(pdf)) {
        const std::string said = LastLine(log);
        throw TCliError(CardFailed, "weasyprint made no PDF of the certificate (exit code " +
                                        std::to_string(end.ExitCode) + (said.empty() ? ")" : "): " + said));
    }
}

}  // namespace orbentix::cli
