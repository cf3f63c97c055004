#include "level1/exception_barrier.h"

#include <exception>
#include <string>

#include "platform/debug_output.h"

namespace orbentix::level1 {

void ReportException(const char* operation) noexcept {
    try {
        std::string line = std::string("[ORBENTIX] ") + operation + " failed: ";
        try {
            throw;
        } catch (const std::exception& error) {
            line += error.what();
        } catch (...) {
            line += "unknown exception";
        }
        platform::DebugOutput(line);
    } catch (...) {
        // Not even the line could be made (no memory): the status alone has to say it.
    }
}

}  // namespace orbentix::level1
