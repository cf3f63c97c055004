/*
 * Takes the platform's fonts and sets their size in pixels, independent of screen DPI.
 */
#include "window_fonts.h"

#include <QApplication>
#include <QFontDatabase>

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
