#pragma once
// Factory settings of the simulated cards, one per front-end type.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orbentix::sim {

struct SimCardProfile {
    int frontendType = 0;
    uint8_t firmware[3] = {0, 0, 0};  // r0, r1 (selects the protocol), r2
    bool highSpeed = true;
    uint32_t frontendId = 0;  // register FRONTEND_ID
};

SimCardProfile FactoryProfile(int frontendType);

// The cards plugged in when nobody says otherwise.
inline constexpr std::string_view DefaultSimCards = "6,17";

// "6,17" -> {6, 17}; "" -> {}. Types are 0..255; false for anything else.
bool ParseSimCardList(std::string_view text, std::vector<int>& types);

}  // namespace orbentix::sim
