/*
 * Keeps the sessions and, for each slot, the key of the session that controls it. Every change of
 * control is made under one mutex, queued as an event for each session and followed by a wake-up
 * of all waiting NextEvent calls. A key in holders_ always belongs to a live session, because
 * Close clears the slots of the session it removes. Callers see client names, while the keys of
 * other sessions stay inside.
 */
#include "control_leases.h"

#include <array>
#include <cstdio>
#include <random>

#include "level1/level1.h"

namespace orbentix::server {

namespace {

// 128 random bits as hex: a key another client cannot guess.
std::string NewSessionKey() {
    // The random source is shared by all threads and the standard does not promise that it may be
    // called from several at once, hence a lock of its own.
    static std::mutex lock;
    static std::random_device source;
    std::array<uint32_t, 4> words{};
    {
        const std::lock_guard guard(lock);
        for (uint32_t& word : words) word = source();
    }
    // Four words of eight digits each, padded with zeros, and the closing zero: 4 * 8 + 1 = 33.
    char text[33];
    std::snprintf(text, sizeof text, "%08x%08x%08x%08x", words[0], words[1], words[2], words[3]);
    return text;
}

std::string CardText(int32_t slot) { return "card " + std::to_string(slot); }

}  // namespace

std::string TControlLeases::Open(const std::string& clientName) {
    std::string key = NewSessionKey();
    const std::lock_guard guard(lock_);
    // The queue starts empty: a new session is told of later changes only, not of who holds what
    // now.
    sessions_[key] = TSession{clientName, {}};
    return key;
}

void TControlLeases::Close(const std::string& session) {
    const std::lock_guard guard(lock_);
    // An unknown key or a second Close changes nothing. The session is gone before the
    // announcements below, so they reach only the others.
    if (sessions_.erase(session) == 0) return;
    for (std::size_t slot = 0; slot < holders_.size(); ++slot) {
        if (holders_[slot] != session) continue;
        holders_[slot].clear();
        Announce(static_cast<int32_t>(slot), session);
    }
    eventArrived_.notify_all();
}

std::string TControlLeases::HolderName(int32_t slot) const {
    // A free slot holds an empty key, which no session has, so the search finds nothing and the
    // name is empty.
    const auto holder = ValidSlot(slot) ? sessions_.find(holders_[static_cast<std::size_t>(slot)]) : sessions_.end();
    return holder != sessions_.end() ? holder->second.ClientName : std::string();
}

TControlLeases::TResult TControlLeases::Outcome(int32_t status, std::string detail, int32_t slot) const {
    // The holder is looked up when the result is built, so callers must change holders_ first for
    // the result to show the new state.
    return {status, std::move(detail), HolderName(slot)};
}

TControlLeases::TResult TControlLeases::Acquire(const std::string& session, int32_t slot, bool force) {
    const std::lock_guard guard(lock_);
    const auto self = sessions_.find(session);
    if (self == sessions_.end())
        return Outcome(ORBENTIX_ERR_ARGUMENT, "no such session: it has ended, or its key is wrong", slot);
    if (!ValidSlot(slot)) return Outcome(ORBENTIX_ERR_ARGUMENT, "slot " + std::to_string(slot) + " does not exist", slot);
    std::string& holder = holders_[static_cast<std::size_t>(slot)];
    // Asking again for a card already held succeeds, with or without force, and sends no event.
    if (holder == session) return Outcome(ORBENTIX_OK, "this session already controls " + CardText(slot), slot);
    if (!holder.empty() && !force) {
        return Outcome(ORBENTIX_ERR_NOT_POSSIBLE,
                       CardText(slot) + " is controlled by \"" + sessions_.at(holder).ClientName +
                           "\"; take it over with force, or wait until it is released",
                       slot);
    }
    // A copy, because holder refers to the slot's entry and the next line overwrites it.
    const std::string previous = holder;
    holder = session;
    Announce(slot, previous);
    eventArrived_.notify_all();
    return Outcome(ORBENTIX_OK,
                   previous.empty() ? "this session controls " + CardText(slot)
                                    : "this session took over " + CardText(slot) + " from \"" +
                                          sessions_.at(previous).ClientName + "\", who is told",
                   slot);
}

TControlLeases::TResult TControlLeases::Release(const std::string& session, int32_t slot) {
    const std::lock_guard guard(lock_);
    if (sessions_.count(session) == 0)
        return Outcome(ORBENTIX_ERR_ARGUMENT, "no such session: it has ended, or its key is wrong", slot);
    if (!ValidSlot(slot) || holders_[static_cast<std::size_t>(slot)] != session)
        return Outcome(ORBENTIX_ERR_NOT_POSSIBLE, "this session does not control " + CardText(slot), slot);
    holders_[static_cast<std::size_t>(slot)].clear();
    // The slot is already empty here, so the releasing session gets the event too, but with
    // TakenFromYou false.
    Announce(slot, session);
    eventArrived_.notify_all();
    return Outcome(ORBENTIX_OK, CardText(slot) + " released", slot);
}

void TControlLeases::Announce(int32_t slot, const std::string& previous) {
    const std::string& holderKey = holders_[static_cast<std::size_t>(slot)];
    const std::string holder = HolderName(slot);
    // Every session gets the event, the new and the previous holder included. If B takes slot 2
    // from A by force, all read B's name as holder, and only A's event has TakenFromYou set.
    for (auto& [key, session] : sessions_) {
        // Taken from the previous holder only when someone else now holds it.
        session.Events.push_back({slot, holder, key == previous && !holderKey.empty()});
        // At the 257th event the oldest goes, so a slow reader loses early steps but still ends at
        // the latest state.
        if (session.Events.size() > MaxQueuedEvents) session.Events.pop_front();
    }
}

std::string TControlLeases::HolderOf(int32_t slot) const {
    // The lock is not recursive, so methods that already hold it must call HolderName instead.
    const std::lock_guard guard(lock_);
    return HolderName(slot);
}

bool TControlLeases::NextEvent(const std::string& session, TEvent& event, std::chrono::milliseconds wait, bool& open) {
    std::unique_lock guard(lock_);
    // Looks the session up anew on each wake-up, since Close may have erased it during the wait.
    // One condition variable serves all sessions, so a wake-up may be meant for another.
    const auto waiting = [&] {
        const auto found = sessions_.find(session);
        return found == sessions_.end() || !found->second.Events.empty();
    };
    eventArrived_.wait_for(guard, wait, waiting);
    const auto found = sessions_.find(session);
    open = found != sessions_.end();
    // Events still queued when a session closes are gone with it. An event that is returned leaves
    // the queue, so each is delivered once.
    if (!open || found->second.Events.empty()) return false;
    event = std::move(found->second.Events.front());
    found->second.Events.pop_front();
    return true;
}

}  // namespace orbentix::server
