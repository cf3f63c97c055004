#pragma once
// The window's fonts and clock: the platform's sans and fixed fonts at the designed 11 pixels,
// and the millisecond tick the window's timers compare with.

#include <QFont>
#include <cstdint>

QFont WindowFont();
QFont FixedFont();
uint32_t GetTickCountMs();
