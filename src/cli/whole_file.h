#pragma once
// A file the tool writes for the user (an export, a certificate): written beside as FILE.part and
// put in place whole, so a reader never sees half of one and a command that fails leaves none.

#include <filesystem>
#include <fstream>
#include <string>

namespace orbentix::cli {

class TWholeFile {
public:
    // Opens FILE.part; a usage error naming `what` ("the export") when it cannot be written,
    // so the user hears of a bad path before any work is done.
    TWholeFile(std::filesystem::path path, std::string what);
    // Removes FILE.part unless Commit put it in place.
    ~TWholeFile();
    TWholeFile(const TWholeFile&) = delete;
    TWholeFile& operator=(const TWholeFile&) = delete;

    std::ofstream& Stream() { return stream_; }
    // Where the file is written until Commit (for a program that writes it itself: close Stream first).
    const std::filesystem::path& Part() const { return part_; }
    const std::filesystem::path& Path() const { return path_; }
    // Closes the file and renames it to FILE; a card failure (exit 3) when it was not written whole.
    void Commit();

private:
    std::filesystem::path path_, part_;
    std::string what_;
    std::ofstream stream_;
    bool committed_ = false;
};

}  // namespace orbentix::cli
