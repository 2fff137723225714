#pragma once

#include <QImage>
#include <QPainter>

// The still layers of the launcher canvas, back to front: the base colour, the key art, the two
// shades, the title block, the notes panel's frame with its heading, and the bottom bar's ground.
namespace Backdrop {
constexpr int width = 980;
constexpr int height = 600;
// The notes panel's box and the inset of its content.
constexpr QRect notesPanel(580, 40, 360, 400);
constexpr int notesInset = 18;
constexpr QRect bottomBar(0, 484, 980, 116);

// The application's image resource "background"; null when it is not there.
QImage keyArt();
// Where the release notes go: below the panel's heading, inside its content inset.
QRect notesArea();
void paint(QPainter& painter, const QImage& keyArt);
} // namespace Backdrop
