#include "sim/card_profiles.h"

#include <charconv>

namespace orbentix::sim {

SimCardProfile FactoryProfile(int frontendType) {
    SimCardProfile profile;
    profile.frontendType = frontendType;
    profile.frontendId = static_cast<uint32_t>(frontendType) & 0xFF;
    auto firmware = [&](uint8_t r0, uint8_t r1, uint8_t r2) {
        profile.firmware[0] = r0;
        profile.firmware[1] = r1;
        profile.firmware[2] = r2;
    };
    switch (frontendType) {
        case 6: case 7: case 8: case 12: case 13: case 14:
            firmware(2, 7, 3);  // protocol 1
            break;
        case 15:
            firmware(3, 9, 1);  // protocol 2
            break;
        case 16: case 17:
            firmware(3, 8, 4);  // protocol 2
            break;
        case 3:
            firmware(1, 5, 12);  // protocol 0 on a full-speed bus
            profile.highSpeed = false;
            break;
        default:
            firmware(1, 5, 12);  // protocol 0
            break;
    }
    return profile;
}

bool ParseSimCardList(std::string_view text, std::vector<int>& types) {
    types.clear();
    while (!text.empty()) {
        const auto comma = text.find(',');
        std::string_view item = text.substr(0, comma);
        while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
        int type = -1;
        const auto [end, error] = std::from_chars(item.data(), item.data() + item.size(), type);
        if (item.empty() || error != std::errc{} || end != item.data() + item.size() || type < 0 ||
            type > 255)
            return false;
        types.push_back(type);
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
        if (text.empty()) return false;  // a trailing comma names no card
    }
    return true;
}

}  // namespace orbentix::sim
