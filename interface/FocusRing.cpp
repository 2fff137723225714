/*
 * Keeps an outline widget placed around a target that lives elsewhere in the canvas. follow stores
 * the target and box, watch installs event filters on the target and its parents below the canvas,
 * and each relevant event leads back to place, which recomputes geometry, mask and visibility from
 * scratch.
 */
#include "interface/FocusRing.h"

#include <QEvent>
#include <QPainter>

#include "interface/Theme.h"

namespace {
constexpr double lineWidth = 1.5;
constexpr double cornerRadius = 5;
// The ring reaches this far beyond what it surrounds.
constexpr int reach = FocusRing::padding + 1;
} // namespace

FocusRing::FocusRing(QWidget* canvas) : QWidget(canvas) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    hide();
}

// Filters from the previous target come off first; the guarded pointers skip widgets deleted since
// then.
void FocusRing::watch(bool on) {
    for (const QPointer<QWidget>& widget : watched_)
        if (widget)
            widget->removeEventFilter(this);
    watched_.clear();
    if (!on || !target_)
        return;
    for (QWidget* widget = target_; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        watched_.emplace_back(widget);
    }
}

void FocusRing::follow(QWidget* target, QRect box) {
    // The filters depend on the target alone, so moving between boxes of one target only needs a
    // new placement.
    if (target_ != target) {
        target_ = target;
        watch(target_ != nullptr);
    }
    box_ = box;
    place();
}

void FocusRing::place() {
    if (!target_ || !target_->isVisible()) {
        hide();
        return;
    }
    QWidget* canvas = parentWidget();
    const QRect inTarget = box_.isEmpty() ? target_->rect() : box_;
    const QRect around(target_->mapTo(canvas, inTarget.topLeft()), inTarget.size());
    // What the target's parents let show of it, and the ring's reach around that.
    QRect shown(target_->mapTo(canvas, QPoint(0, 0)), target_->size());
    for (QWidget* parent = target_->parentWidget(); parent && parent != canvas;
         parent = parent->parentWidget())
        shown &= QRect(parent->mapTo(canvas, QPoint(0, 0)), parent->size());
    // With a reach of 5, a 100 by 40 box at (200, 100) gives a ring of 110 by 50 at (195, 95).
    const QRect geometry = around.adjusted(-reach, -reach, reach, reach);
    const QRect visible = geometry & shown.adjusted(-reach, -reach, reach, reach);
    if (visible.isEmpty()) {
        hide();
        return;
    }
    setGeometry(geometry);
    // A mask left from an earlier placement would go on cutting the ring. The new one is in the
    // ring's own coordinates, hence the translation.
    if (visible == geometry)
        clearMask();
    else
        setMask(QRegion(visible.translated(-geometry.topLeft())));
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    // The control moves with the layout of its state and the notes' scrolling, and may be hidden
    // by the next state.
    const QEvent::Type type = event->type();
    if (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show || type == QEvent::Hide) {
        for (const QPointer<QWidget>& widget : watched_)
            if (widget == watched) {
                place();
                break;
            }
    }
    // The event is only observed; returning true would keep it from the control.
    return false;
}

void FocusRing::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Theme::gold.qColor(), lineWidth));
    painter.setBrush(Qt::NoBrush);
    // One unit in, the line runs exactly `padding` outside the box, and its outer edge, 0.75
    // further, still fits in the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), cornerRadius, cornerRadius);
}
