#pragma once
// The program's name and version, as the caption and the recordings name it.

#include <QString>

inline QString ProgramVersion() { return "Varnistello Orbentix Testcenter 2018-07-24"; }
