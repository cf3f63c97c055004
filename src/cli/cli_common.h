#pragma once
// What the commands share: exit codes, errors that end a command with one line, an open card,
// the descriptor's texts and the channel lists users type.

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "level1/level1.h"

namespace orbentix::cli {

enum ExitCode : int {
    Done = 0,
    CheckFailed = 1,  // the self-test found a fault
    UsageError = 2,
    CardFailed = 3,  // no such card, or the card failed
};

// Ends a command: `what` goes to standard error as one line, saying what to do about it.
class TCliError : public std::runtime_error {
public:
    TCliError(int code, const std::string& what) : std::runtime_error(what), Code(code) {}
    int Code;
};

// Options every command sees.
struct TGlobalOptions {
    bool Verbose = false;
    std::string RecordsUrl;  // --records: a PostgreSQL server for the records
    std::string Operator;    // --operator: who runs the tests (the login name without it)
};

// A length-byte string of the descriptor, cut at a NUL.
std::string ShortString(const uint8_t* field, std::size_t size);
#define ORBENTIX_SHORT_STRING(field) ::orbentix::cli::ShortString(field, sizeof field)

// "major.minor.build" of a version packed as major << 16 | minor << 8 | build.
std::string VersionText(uint32_t packed);

// Throws CardFailed with "`what`: <the status's text>" unless `status` is OK (or DONE).
void Check(int32_t status, const std::string& what);

// "0-3,7" -> {0, 1, 2, 3, 7}, in the order given, each below `limit`; a usage error otherwise.
std::vector<int32_t> ParseChannelList(const std::string& text, int32_t limit, const std::string& option);

// The card in a slot, open for as long as this lives.
class TOpenCard {
public:
    // Throws when the slot has no card.
    explicit TOpenCard(int32_t slot);
    // Nothing when the slot has no card.
    static std::unique_ptr<TOpenCard> TryOpen(int32_t slot);
    ~TOpenCard();
    TOpenCard(const TOpenCard&) = delete;
    TOpenCard& operator=(const TOpenCard&) = delete;

    int32_t Slot() const { return slot_; }
    const TCardDescriptor& Descriptor() const { return descriptor_; }
    const TBoardInfo& Board() const { return board_; }
    std::string Name() const { return ORBENTIX_SHORT_STRING(descriptor_.CardName); }
    std::string Serial() const { return ORBENTIX_SHORT_STRING(descriptor_.SerialNumber); }
    bool KnownType() const { return IsKnownCardType(board_.CardType) == 1; }
    // A usage error unless the card's type is known: a command needs its channels.
    void RequireKnownType() const;

private:
    int32_t slot_;
    TCardDescriptor descriptor_{};
    TBoardInfo board_{};
};

// Where the cards come from, for every listing: simulated ones must never pass for real ones.
std::string CardSourceText();

}  // namespace orbentix::cli
