/*
 * Recognises PostgreSQL URLs by their two schemes, and masks the passwords in a URL so that it can
 * be shown in messages.
 */
#include "records/database.h"

namespace orbentix::records {

bool IsPostgresUrl(std::string_view url) {
    return url.rfind("postgresql://", 0) == 0 || url.rfind("postgres://", 0) == 0;
}

std::string RedactedUrl(std::string_view url) {
    std::string text(url);
    // user:password@ in the authority
    if (const auto scheme = text.find("://"); scheme != std::string::npos) {
        const auto authorityEnd = text.find_first_of("/?", scheme + 3);
        // The last @ before the path or parameters ends the password, so one inside the password
        // is masked with it.
        const auto at = text.rfind('@', authorityEnd == std::string::npos ? text.size() : authorityEnd);
        if (at != std::string::npos && at > scheme) {
            // A colon after the @ belongs to the port: user@host:5432 stays as it is.
            const auto colon = text.find(':', scheme + 3);
            if (colon != std::string::npos && colon < at) text.replace(colon + 1, at - colon - 1, "***");
        }
    }
    // password=... among the parameters
    for (std::size_t at = text.find("password="); at != std::string::npos; at = text.find("password=", at + 1)) {
        const std::size_t value = at + 9;
        const std::size_t end = text.find('&', value);
        text.replace(value, (end == std::string::npos ? text.size() : end) - value, "***");
    }
    return text;
}

}  // namespace orbentix::records
