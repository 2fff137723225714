/*
 * Pins down the palette and fonts that the interface draws with. Colours are compared exactly, as
 * fractions of one per channel, while fonts are checked by the face Qt resolves as well as the
 * size requested.
 */
#include <gtest/gtest.h>

#include <QFontInfo>

#include "ViewHarness.h"
#include "interface/Theme.h"

namespace {

TEST(Theme, HexTakesTheLow24BitsAsOpaqueRedGreenBlue) {
    struct Case {
        std::uint32_t value;
        Color expected;
    };
    // Each byte is divided by 255, so 0x2A becomes 42 / 255. The last case has 0x80 on top and is
    // still fully opaque red.
    const Case cases[] = {
        {0x1B1712, Theme::background},
        {0xFF1B1712, Theme::background}, // the top byte is no alpha channel
        {0x000000, {0, 0, 0, 1}},
        {0xFFFFFF, {1, 1, 1, 1}},
        {0x2A231B, {42 / 255.0, 35 / 255.0, 27 / 255.0, 1}},
        {0xE0B65A, {224 / 255.0, 182 / 255.0, 90 / 255.0, 1}},
        {0x80FF0000, {1, 0, 0, 1}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Color::hex(c.value), c.expected) << std::hex << c.value;
}

TEST(Theme, PaletteHoldsItsExactValues) {
    EXPECT_EQ(Theme::panel, Color::hex(0x2A231B));
    EXPECT_EQ(Theme::text, Color::hex(0xE8DCC4));
    EXPECT_EQ(Theme::muted, Color::hex(0xA8977A));
    EXPECT_EQ(Theme::gold, Color::hex(0xE0B65A));
    EXPECT_EQ(Theme::bad, Color::hex(0xE0705A));
    // Not rounded to 8-bit steps.
    EXPECT_EQ(Theme::edge.red, 0.72);
    // 0.56 * 255 is 142.8, which no hex value could hold.
    EXPECT_EQ(Theme::edge.green, 0.56);
    EXPECT_EQ(Theme::edge.blue, 0.30);
    EXPECT_EQ(Theme::edge.alpha, 1.0);
    EXPECT_EQ(Theme::panel.opacity(0.94).alpha, 0.94);
    EXPECT_EQ(Theme::panel.opacity(0.94).red, Theme::panel.red);
}

TEST(Theme, FontsComeFromTheBundledFacesAtPixelSizes) {
    guiApp();
    const QFont title = Theme::title(64);
    // QFontInfo reports the font actually found, so a face that failed to load shows up as a
    // substitute family.
    EXPECT_EQ(QFontInfo(title).family(), "Cinzel");
    EXPECT_TRUE(QFontInfo(title).bold());
    EXPECT_EQ(title.pixelSize(), 64);

    const QFont body = Theme::body(14);
    EXPECT_EQ(QFontInfo(body).family(), "Alegreya Sans");
    EXPECT_EQ(QFontInfo(body).weight(), QFont::Medium);
    EXPECT_EQ(body.pixelSize(), 14);

    // Bold and italic are derived from the body font, and both must resolve to real styles.
    QFont strong = body;
    strong.setBold(true);
    EXPECT_EQ(QFontInfo(strong).family(), "Alegreya Sans");
    EXPECT_EQ(QFontInfo(strong).weight(), QFont::Bold);
    QFont emphasis = body;
    emphasis.setItalic(true);
    EXPECT_TRUE(QFontInfo(emphasis).italic());
}

} // namespace
