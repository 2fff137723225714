/*
 * Checks the progress track and the Play button by drawing them to images and judging the pixels,
 * and by sending them mouse and key events. The drawing tests measure in device pixels and convert
 * to points through one shared scale. The button's looks are summed up as pixel counts and a glow
 * strength, so that resting, hovered and disabled states can be compared.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>
#include <QVBoxLayout>

#include "ViewHarness.h"
#include "interface/PlayButton.h"
#include "interface/ProgressTrack.h"
#include "interface/Theme.h"

namespace {

constexpr double scale = 2;

// Takes strong, nearly opaque warm colours: red must exceed blue by more than 70, so white and
// greys fail however bright they are.
bool isFill(const QColor& c) {
    return c.red() > 150 && c.red() - c.blue() > 70 && c.alpha() > 200;
}

// The expected fill is the value clamped to 0 to 1, times 300, and at least 10: 0.44 gives 132,
// 1.7 gives 300, and -0.2 gives the stub of 10.
TEST(ProgressTrack, FillFollowsTheClampedValueWithATenPointStub) {
    guiApp();
    struct Case {
        double value;
        double fill; // points, on a 300-point track
    };
    for (const Case c :
         {Case{0, 10}, Case{0.5, 150}, Case{1, 300}, Case{1.7, 300}, Case{-0.2, 10}, Case{0.44, 132}}) {
        ProgressTrack track(c.value);
        // The widget is larger than its track by the margin on each side, which leaves a track of
        // 300 by 10 points.
        track.resize(300 + 2 * ProgressTrack::margin, 10 + 2 * ProgressTrack::margin);
        const QImage image = renderAt(track, scale);
        const double middle = ProgressTrack::margin + 5;
        int end = 0; // device pixels filled from the track's left edge, along its middle
        for (int x = int(ProgressTrack::margin * scale); x < image.width(); ++x)
            if (isFill(image.pixelColor(x, int(middle * scale))))
                end = x + 1;
        // From device pixels back to points, less the margin: with a scale of 2, a half fill ends
        // 300 pixels past the track's left edge, which is 150 points. The tolerance of one point
        // is two pixels.
        EXPECT_NEAR(end / scale - ProgressTrack::margin, c.fill, 1.0) << c.value;
    }
}

struct Look {
    QImage image;
    int whitePixels = 0;
    int goldPixels = 0;
    double glowAlpha = 0; // beside the face, where only the glow reaches
};

// Renders the button once and takes every figure from that image. The scan leaves out four points
// at the face's left and right ends, which keeps the side borders out of the gold count.
Look lookOf(PlayButton& button) {
    Look look;
    look.image = renderAt(button, scale);
    const QRect face = button.face();
    for (int y = int(face.top() * scale); y < int(face.bottom() * scale); ++y)
        for (int x = int((face.left() + 4) * scale); x < int((face.right() - 4) * scale); ++x) {
            const QColor c = look.image.pixelColor(x, y);
            look.whitePixels += colorDistance(c, Qt::white) < 24;
            look.goldPixels += colorDistance(c, opaque(Theme::gold)) < 24;
        }
    look.glowAlpha = pixelAt(look.image, face.left() - 3, face.center().y(), scale).alphaF();
    return look;
}

// Sends the events straight to the button, so the real pointer plays no part; sendEvent returns
// after they are handled, and the caller can check the state at once.
void hover(PlayButton& button, bool inside) {
    if (inside) {
        const QPointF at = button.face().center();
        QMouseEvent move(QEvent::MouseMove, at, button.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(&button, &move);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(&button, &leave);
    }
}

TEST(PlayButton, HoverTurnsTheLabelWhiteAndTheGlowStronger) {
    guiApp();
    PlayButton button(true, [] {});
    const Look resting = lookOf(button);
    EXPECT_FALSE(button.hovering());
    EXPECT_EQ(resting.whitePixels, 0);
    EXPECT_GT(resting.goldPixels, 100);
    // About 0.1, with room for how the glow falls off at the sampled point.
    EXPECT_NEAR(resting.glowAlpha, 0.2 * 0.5, 0.07);

    hover(button, true);
    EXPECT_TRUE(button.hovering());
    const Look hovered = lookOf(button);
    EXPECT_GT(hovered.whitePixels, 100);
    EXPECT_GT(hovered.glowAlpha, resting.glowAlpha * 1.8);

    hover(button, false);
    EXPECT_FALSE(button.hovering());
    // The whole image must match, so a trace of the hover left anywhere in the button fails the
    // test.
    EXPECT_EQ(lookOf(button).image, resting.image);

    // The border: gold, with only its inner point showing.
    const QRect face = button.face();
    EXPECT_LT(colorDistance(pixelAt(resting.image, face.left() + 0.5, face.center().y(), scale),
                            opaque(Theme::gold)),
              12);
}

TEST(PlayButton, DisabledButtonHasNoGlowAndIgnoresHover) {
    guiApp();
    PlayButton button(false, [] {});
    const Look resting = lookOf(button);
    EXPECT_EQ(resting.glowAlpha, 0);
    EXPECT_EQ(resting.goldPixels, 0);
    hover(button, true);
    EXPECT_EQ(lookOf(button).image, resting.image);
}

TEST(PlayButton, ClicksAndReturnPressItOnlyWhileEnabled) {
    guiApp();
    for (const bool enabled : {true, false}) {
        int presses = 0;
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The layout hands the button to the window, which deletes it at the end of each round;
        // presses is declared before the window and so outlives the callback that refers to it.
        auto* button = new PlayButton(enabled, [&] { ++presses; });
        layout->addWidget(button);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        QTest::mouseClick(button, Qt::LeftButton, {}, button->face().center());
        // The key goes to the window, not to the button, so it counts only if the window's
        // handling brings it to the button.
        QTest::keyClick(&window, Qt::Key_Return);
        // Outside the face, in the glow's margin: no press.
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
        // Enabled, the click on the face and Return make two; a third would mean that the click in
        // the margin counted.
        EXPECT_EQ(presses, enabled ? 2 : 0) << enabled;
    }
}

} // namespace
