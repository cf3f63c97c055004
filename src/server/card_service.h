#pragma once
// The card server's calls: the cards this process owns, through the library's header, shared by
// the sessions of several clients (card_server.proto describes each call).

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "card_server.grpc.pb.h"
#include "control_leases.h"

namespace orbentix::server {

// What the server tells of a card it owns.
struct TCardFacts {
    int32_t Slot = 0;
    std::string Name, Serial, Firmware;
    int32_t CardType = 0;
};

class TCardService final : public v1::CardServer::Service {
public:
    // The cards the process has opened (and keeps open while the service runs), in slot order.
    TCardService(std::vector<TCardFacts> cards, bool simulated);
    TCardService(const TCardService&) = delete;
    TCardService& operator=(const TCardService&) = delete;

    // Ends every open session's call (the server is going down).
    void Shutdown() { stopping_.store(true); }

    grpc::Status ListCards(grpc::ServerContext* context, const v1::ListCardsRequest* request,
                           v1::ListCardsReply* reply) override;
    grpc::Status OpenSession(grpc::ServerContext* context, const v1::OpenSessionRequest* request,
                             grpc::ServerWriter<v1::SessionEvent>* writer) override;
    grpc::Status AcquireControl(grpc::ServerContext* context, const v1::ControlRequest* request,
                                v1::ControlReply* reply) override;
    grpc::Status ReleaseControl(grpc::ServerContext* context, const v1::ControlRequest* request,
                                v1::ControlReply* reply) override;

    // The longest client name kept; longer ones are cut.
    static constexpr std::size_t MaxClientName = 200;

private:
    bool HasCard(int32_t slot) const;
    void Answer(const TControlLeases::TResult& result, v1::ControlReply* reply) const;

    const std::vector<TCardFacts> cards_;
    bool simulated_ = false;
    TControlLeases leases_;
    std::atomic<bool> stopping_{false};
};

}  // namespace orbentix::server
