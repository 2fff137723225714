#include "interface/FocusRing.h"

#include <QEvent>
#include <QPainter>

#include "interface/Theme.h"

namespace {
constexpr double lineWidth = 1.5;
constexpr double cornerRadius = 5;
} // namespace

FocusRing::FocusRing(QWidget* canvas) : QWidget(canvas) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

void FocusRing::follow(QWidget* target) {
    if (target_ != target) {
        if (target_)
            target_->removeEventFilter(this);
        target_ = target;
        if (target_)
            target_->installEventFilter(this);
    }
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    const QRect around(target_->mapTo(parentWidget(), QPoint(0, 0)), target_->size());
    // The line runs one point inside the ring's own edge.
    setGeometry(around.adjusted(-padding - 1, -padding - 1, padding + 1, padding + 1));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    // The control moves with the layout of its state and may be hidden by the next state.
    if (watched == target_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                               event->type() == QEvent::Show || event->type() == QEvent::Hide))
        place();
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::gold.qColor(), lineWidth));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
}
