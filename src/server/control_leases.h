#pragma once
// Who controls which card: the server's sessions, each card's control held by one of them at a
// time, and the events each session is owed. Any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace orbentix::server {

class TControlLeases {
public:
    // A card's control went to another session (an empty holder: to none).
    struct TEvent {
        int32_t Slot = 0;
        std::string Holder;
        bool TakenFromYou = false;  // the session held it and lost it to a forced take-over
    };
    // A call's outcome: a status of the level-1 header, what happened, who holds the card after.
    struct TResult {
        int32_t Status = 0;
        std::string Detail;
        std::string Holder;
    };
    // Events a session may have waiting; older ones are dropped past it (a client that reads
    // none must not grow the server), the newest state always kept.
    static constexpr std::size_t MaxQueuedEvents = 256;

    explicit TControlLeases(int32_t slots) : holders_(static_cast<std::size_t>(slots)) {}

    // A new session for a client of that name; its key, unguessable, names it in later calls.
    std::string Open(const std::string& clientName);
    // Ends a session: the control it held is released (the others are told) and a wait for its
    // events returns.
    void Close(const std::string& session);

    TResult Acquire(const std::string& session, int32_t slot, bool force);
    TResult Release(const std::string& session, int32_t slot);
    // The client name of the session holding the card's control, empty when none does.
    std::string HolderOf(int32_t slot) const;

    // Waits up to `wait` for the session's next event. False when none came in that time or the
    // session is closed (`open` tells which).
    bool NextEvent(const std::string& session, TEvent& event, std::chrono::milliseconds wait, bool& open);

private:
    struct TSession {
        std::string ClientName;
        std::deque<TEvent> Events;
    };
    // Under lock_: the event for everyone but the previous holder, who may be told it was taken.
    void Announce(int32_t slot, const std::string& previous);
    bool ValidSlot(int32_t slot) const { return slot >= 0 && static_cast<std::size_t>(slot) < holders_.size(); }
    // Under lock_: the holding session's client name, empty when none holds the card.
    std::string HolderName(int32_t slot) const;
    TResult Outcome(int32_t status, std::string detail, int32_t slot) const;

    mutable std::mutex lock_;
    std::condition_variable eventArrived_;
    std::map<std::string, TSession> sessions_;
    std::vector<std::string> holders_;  // by slot: the holding session's key, or empty
};

}  // namespace orbentix::server
