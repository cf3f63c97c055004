#include "window_fonts.h"

#include <QApplication>
#include <QFontDatabase>
#include <chrono>

QFont WindowFont() {
    QFont font = QApplication::font();
    font.setPixelSize(11);
    return font;
}

QFont FixedFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(11);
    return font;
}

uint32_t GetTickCountMs() {
    using namespace std::chrono;
    return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
