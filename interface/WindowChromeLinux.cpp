// The hidden title bar for desktops without one of their own: a frameless window with small close
// and minimise controls of its own at the top left, which moves when its empty top area is dragged.
#include "interface/WindowChrome.h"

#include <QAbstractButton>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int controlSize = 12;
constexpr int controlsLeft = 14;
constexpr int controlsTop = 14;
constexpr int controlsGap = 8;
// Presses above this line on the window's own background move the window.
constexpr int dragAreaHeight = 40;

// One round window control in the colours of the usual arrangement, with its symbol on hover.
class WindowControl : public QAbstractButton {
public:
    enum class Kind { close, minimise };

    WindowControl(Kind kind, QWidget* parent) : QAbstractButton(parent), kind_(kind) {
        setFixedSize(controlSize, controlSize);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::ArrowCursor);
        setToolTip(kind == Kind::close ? QStringLiteral("Close") : QStringLiteral("Minimise"));
    }

protected:
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF disc = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QColor fill = kind_ == Kind::close ? QColor(0xFF, 0x5F, 0x57) : QColor(0xFE, 0xBC, 0x2E);
        p.setPen(QPen(fill.darker(125), 0.75));
        p.setBrush(fill);
        p.drawEllipse(disc);
        if (!underMouse())
            return;
        p.setPen(QPen(QColor(0x4D, 0x00, 0x00, 200), 1.2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = disc.center();
        const double a = 2.6;
        if (kind_ == Kind::close) {
            p.drawLine(c + QPointF(-a, -a), c + QPointF(a, a));
            p.drawLine(c + QPointF(-a, a), c + QPointF(a, -a));
        } else {
            p.drawLine(c + QPointF(-a - 0.6, 0), c + QPointF(a + 0.6, 0));
        }
    }

private:
    Kind kind_;
};

// Moves the window while its empty top area is dragged: through the window system where it can,
// by hand where it can't.
class TopAreaDrag : public QObject {
public:
    explicit TopAreaDrag(QWidget& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_)
            return false;
        switch (event->type()) {
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton || press->position().y() >= dragAreaHeight)
                return false;
            if (window_.windowHandle() && window_.windowHandle()->startSystemMove())
                return true;
            grab_ = press->globalPosition().toPoint() - window_.frameGeometry().topLeft();
            dragging_ = true;
            return true;
        }
        case QEvent::MouseMove:
            if (dragging_)
                window_.move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - grab_);
            return dragging_;
        case QEvent::MouseButtonRelease:
            if (!dragging_)
                return false;
            dragging_ = false;
            return true;
        default:
            return false;
        }
    }

private:
    QWidget& window_;
    QPoint grab_;
    bool dragging_ = false;
};

} // namespace

void WindowChrome::hideTitleBar(QWidget& window) {
    window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint);
    window.setFixedSize(window.size());

    auto* close = new WindowControl(WindowControl::Kind::close, &window);
    close->move(controlsLeft, controlsTop);
    QObject::connect(close, &QAbstractButton::clicked, &window, &QWidget::close);
    auto* minimise = new WindowControl(WindowControl::Kind::minimise, &window);
    minimise->move(controlsLeft + controlSize + controlsGap, controlsTop);
    QObject::connect(minimise, &QAbstractButton::clicked, &window, &QWidget::showMinimized);
    close->raise();
    minimise->raise();

    window.installEventFilter(new TopAreaDrag(window));
}
