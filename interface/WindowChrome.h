#pragma once

class QWidget;

// The launcher window's hidden title bar: no title bar is drawn, the content reaches the window's
// top edge, the window controls sit over the content at the top left, and the window keeps the
// fixed size of its content.
namespace WindowChrome {
// Call before the window is first shown.
void hideTitleBar(QWidget& window);
} // namespace WindowChrome
