/*
 * Makes the interface's fonts. title and body load the bundled faces before they name a family,
 * since Qt quietly substitutes another font for a family it does not know; code starts from the
 * system's fixed font and needs no loading. All three end in sized, which gives them the same
 * treatment of size and hinting.
 */
#include "interface/Theme.h"

#include <mutex>

#include <QFontDatabase>

namespace Theme {

void loadFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (const char* file : {":/fonts/Cinzel-Bold.ttf", ":/fonts/AlegreyaSans-Medium.ttf",
                                 ":/fonts/AlegreyaSans-MediumItalic.ttf", ":/fonts/AlegreyaSans-Bold.ttf",
                                 ":/fonts/AlegreyaSans-BoldItalic.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(file));
    });
}

namespace {
QFont sized(QFont font, double size) {
    // Pixel sizes are whole numbers, so 14.5 becomes 15.
    font.setPixelSize(qRound(size));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}
} // namespace

QFont title(double size) {
    loadFonts();
    QFont font(QStringLiteral("Cinzel"));
    font.setWeight(QFont::Bold);
    return sized(font, size);
}

QFont body(double size) {
    loadFonts();
    QFont font(QStringLiteral("Alegreya Sans"));
    font.setWeight(QFont::Medium);
    return sized(font, size);
}

QFont code(double size) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setStyleHint(QFont::Monospace);
    return sized(font, size);
}

} // namespace Theme
