/*
 * Supplies a millisecond tick from the steady clock or a replacement source, and a wait that keeps
 * processing window events.
 */
#include "window_clock.h"

#include <QCoreApplication>
#include <QThread>
#include <chrono>

namespace {
std::function<uint32_t()> tickSource;  // GUI thread only
}

uint32_t GetTickCountMs() {
    if (tickSource) return tickSource();
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SetTickSource(std::function<uint32_t()> source) { tickSource = std::move(source); }

void WaitTicks(uint32_t ms) {
    const uint32_t start = GetTickCountMs();
    // The unsigned difference survives a wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
    while (GetTickCountMs() - start < ms) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(5);
    }
}
