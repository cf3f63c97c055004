#pragma once
// The window's fonts: the platform's sans and fixed fonts at the designed 11 pixels.

#include <QFont>

QFont WindowFont();
QFont FixedFont();
