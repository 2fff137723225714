// The hidden title bar on macOS: the system's own window buttons over the content at the top left,
// a transparent title bar with no title drawn, and the content reaching the window's top edge.
#include "interface/WindowChrome.h"

#include <QEvent>
#include <QWidget>

#import <AppKit/AppKit.h>

namespace {

void hideOnWindow(QWidget& window) {
    // On macOS a widget's native id is its NSView; creating it creates the NSWindow too.
    NSView* view = (__bridge NSView*)reinterpret_cast<void*>(window.winId());
    NSWindow* native = view.window;
    if (native == nil)
        return;
    native.titleVisibility = NSWindowTitleHidden;
    native.titlebarAppearsTransparent = YES;
    native.styleMask |= NSWindowStyleMaskFullSizeContentView;
}

// Qt sets the window's style again when it shows the window; the title bar is hidden once more
// then.
class HideOnShow : public QObject {
public:
    explicit HideOnShow(QWidget& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_ && event->type() == QEvent::Show)
            hideOnWindow(window_);
        return false;
    }

private:
    QWidget& window_;
};

} // namespace

void WindowChrome::hideTitleBar(QWidget& window) {
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
                          Qt::WindowCloseButtonHint);
    // A fixed size: the zoom button is shown but disabled, as for any window that can't resize.
    window.setFixedSize(window.size());
    hideOnWindow(window);
    window.installEventFilter(new HideOnShow(window));
}
