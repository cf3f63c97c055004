/*
 * Opens FILE.part on construction, lets the caller fill it through Stream(), and renames it to the
 * target in Commit. Until Commit sets committed_, the destructor tries to delete the part, which
 * also covers an exception thrown by Commit itself.
 */
#include "whole_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "cli_common.h"

namespace orbentix::cli {

TWholeFile::TWholeFile(std::filesystem::path path, std::string what)
    : path_(std::move(path)), part_(path_.string() + ".part"), what_(std::move(what)) {
    if (path_.empty()) throw TCliError(UsageError, what_ + " needs a file name");
    std::error_code error;
    // "out/" would otherwise be written as "out/.part" and then fail to take the folder's place.
    if (std::filesystem::is_directory(path_, error))
        throw TCliError(UsageError, what_ + " " + path_.string() + " cannot be written: it is a folder");
    // A failed open need not set errno, and a stale value would give a false reason.
    errno = 0;
    stream_.open(part_, std::ios::binary | std::ios::trunc);
    if (!stream_)
        throw TCliError(UsageError, what_ + " " + path_.string() + " cannot be written: " +
                                        (errno ? std::strerror(errno) : "the file cannot be made"));
}

TWholeFile::~TWholeFile() {
    if (committed_) return;
    if (stream_.is_open()) stream_.close();
    std::error_code ignored;
    std::filesystem::remove(part_, ignored);
}

void TWholeFile::Commit() {
    // Flushes the last bytes and sets failbit if that fails, so it comes before the check. Closing
    // an already closed stream would set failbit too.
    if (stream_.is_open()) stream_.close();
    std::error_code error;
    if (stream_.fail() || (std::filesystem::rename(part_, path_, error), error))
        throw TCliError(CardFailed, what_ + " " + path_.string() + " could not be written completely" +
                                        (error ? ": " + error.message() : ""));
    committed_ = true;
}

}  // namespace orbentix::cli
