#pragma once
// Where the library's exceptions stop: every level-1 function runs its work through Guarded,
// which answers an exception with one debug line and the operation's failure value.

namespace orbentix::level1 {

// Called inside a catch handler: writes "[ORBENTIX] <operation> failed: <what>".
void ReportException(const char* operation) noexcept;

template <typename Result, typename Work>
Result Guarded(const char* operation, Result failure, Work&& work) noexcept {
    try {
        return work();
    } catch (...) {
        ReportException(operation);
        return failure;
    }
}

template <typename Work>
void Guarded(const char* operation, Work&& work) noexcept {
    try {
        work();
    } catch (...) {
        ReportException(operation);
    }
}

}  // namespace orbentix::level1
