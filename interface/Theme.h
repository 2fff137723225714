#pragma once

#include <QFont>

#include "interface/Color.h"

// The launcher's fixed palette and type. Sizes are canvas points (Qt logical pixels).
namespace Theme {
inline constexpr Color background = Color::hex(0x1B1712);
inline constexpr Color panel = Color::hex(0x2A231B);
inline constexpr Color edge = {0.72, 0.56, 0.30, 1.0};
inline constexpr Color text = Color::hex(0xE8DCC4);
inline constexpr Color muted = Color::hex(0xA8977A);
inline constexpr Color gold = Color::hex(0xE0B65A);
inline constexpr Color bad = Color::hex(0xE0705A);

// "Cinzel", bold.
QFont title(double size);
// "Alegreya Sans" in its Medium face; its italic and bold faces serve emphasis and strong text.
QFont body(double size);
// A monospaced face at the given size, for code spans.
QFont code(double size);

// Makes the bundled faces known to the application; called by the fonts above, safe to repeat.
void loadFonts();
} // namespace Theme
