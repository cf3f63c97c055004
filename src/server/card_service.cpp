/*
 * Answers the card server's calls from a fixed list of cards and a TControlLeases that decides who
 * controls each one. A client first calls OpenSession, which stays running as its event stream and
 * whose first message carries the session key; that key then goes with its acquire and release
 * calls. The session lives exactly as long as that stream. Refusals travel in the reply's own
 * status, while the gRPC status stays OK.
 */
#include "card_service.h"

#include <algorithm>
#include <chrono>

#include "level1/level1.h"

namespace orbentix::server {

namespace {

// How often a waiting session's call looks whether its client is still there.
constexpr auto ClientCheck = std::chrono::milliseconds(100);

void SetStatus(v1::Status* status, int32_t code, const std::string& detail) {
    status->set_code(code);
    status->set_name(OrbentixStatusText(code));
    status->set_detail(detail);
}

// A client's name as other sessions are shown it: bounded, one line, no control characters.
std::string ShownName(const std::string& given) {
    // Cut before the clean-up, so the replacement handles at most MaxClientName bytes; it swaps
    // byte for byte and cannot lengthen the name.
    std::string name = given.substr(0, TCardService::MaxClientName);
    // The unsigned char matters: as signed values, bytes from 0x80 up would be negative, count as
    // below 0x20 and turn non-ASCII letters into question marks.
    std::replace_if(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }, '?');
    return name.empty() ? "unnamed client" : name;
}

}  // namespace

// The leases cover every slot number, not just those with a card; HasCard makes that distinction.
// The card list is const, so calls on several threads read it without a lock.
TCardService::TCardService(std::vector<TCardFacts> cards, bool simulated)
    : cards_(std::move(cards)), simulated_(simulated), leases_(ORBENTIX_SLOT_COUNT) {}

bool TCardService::HasCard(int32_t slot) const {
    return std::any_of(cards_.begin(), cards_.end(), [slot](const TCardFacts& card) { return card.Slot == slot; });
}

grpc::Status TCardService::ListCards(grpc::ServerContext*, const v1::ListCardsRequest*, v1::ListCardsReply* reply) {
    for (const TCardFacts& facts : cards_) {
        v1::Card* card = reply->add_cards();
        card->set_slot(facts.Slot);
        card->set_name(facts.Name);
        card->set_serial(facts.Serial);
        card->set_card_type(facts.CardType);
        card->set_firmware(facts.Firmware);
        card->set_simulated(simulated_);
        // Each holder is looked up under its own lock, so control may move between two cards of
        // the same reply.
        card->set_controlled_by(leases_.HolderOf(facts.Slot));
    }
    SetStatus(reply->mutable_status(), ORBENTIX_OK, std::to_string(cards_.size()) + " cards");
    return grpc::Status::OK;
}

grpc::Status TCardService::OpenSession(grpc::ServerContext* context, const v1::OpenSessionRequest* request,
                                       grpc::ServerWriter<v1::SessionEvent>* writer) {
    const std::string session = leases_.Open(ShownName(request->client_name()));
    // However the call ends (the client cancels, goes away or the server stops), the session
    // ends with it and its cards' control returns.
    struct TCloseSession {
        TControlLeases& Leases;
        const std::string& Key;
        ~TCloseSession() { Leases.Close(Key); }
    } closeSession{leases_, session};

    v1::SessionEvent opened;
    opened.mutable_opened()->set_session(session);
    // A failed write means the client is gone; returning runs closeSession.
    if (!writer->Write(opened)) return grpc::Status::OK;
    // A wait without events ends after ClientCheck, so a cancelled call or a Shutdown is noticed
    // within about 100 ms even when nothing happens.
    while (!context->IsCancelled() && !stopping_.load()) {
        TControlLeases::TEvent event;
        bool open = true;
        if (!leases_.NextEvent(session, event, ClientCheck, open)) {
            // False with open still true is only a timeout; a closed session will get no more
            // events.
            if (!open) break;
            continue;
        }
        v1::SessionEvent out;
        v1::ControlChanged* changed = out.mutable_control_changed();
        changed->set_slot(event.Slot);
        changed->set_holder(event.Holder);
        changed->set_taken_from_you(event.TakenFromYou);
        if (!writer->Write(out)) break;
    }
    return grpc::Status::OK;
}

void TCardService::Answer(const TControlLeases::TResult& result, v1::ControlReply* reply) const {
    SetStatus(reply->mutable_status(), result.Status, result.Detail);
    reply->set_holder(result.Holder);
}

grpc::Status TCardService::AcquireControl(grpc::ServerContext*, const v1::ControlRequest* request,
                                          v1::ControlReply* reply) {
    // Checked here because the leases know only slot numbers and would grant control of an empty
    // slot.
    if (!HasCard(request->slot())) {
        SetStatus(reply->mutable_status(), ORBENTIX_ERR_NOT_OPEN, "no card in slot " + std::to_string(request->slot()));
        return grpc::Status::OK;
    }
    Answer(leases_.Acquire(request->session(), request->slot(), request->force()), reply);
    return grpc::Status::OK;
}

grpc::Status TCardService::ReleaseControl(grpc::ServerContext*, const v1::ControlRequest* request,
                                          v1::ControlReply* reply) {
    // Needs no HasCard: control of an empty slot is never granted, so the leases refuse its
    // release.
    Answer(leases_.Release(request->session(), request->slot()), reply);
    return grpc::Status::OK;
}

}  // namespace orbentix::server
