#pragma once
// Sets an environment variable (or takes it away) for one test and puts the old value back.

#include <cstdlib>
#include <optional>
#include <string>

#include "os_process.h"

namespace orbentix::testing {

class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~ScopedEnvironment() { Set(old_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Set(const std::optional<std::string>& value) { platform::SetEnvironment(name_, value); }

    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace orbentix::testing
