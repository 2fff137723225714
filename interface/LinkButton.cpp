#include "interface/LinkButton.h"

#include <cmath>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QPainter>

#include "interface/Theme.h"

LinkButton::LinkButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    setFont(Theme::body(15));
    setCursor(Qt::PointingHandCursor);
    // Only the keyboard focuses it: a click presses it without leaving a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
}

namespace {
bool isReturn(const QKeyEvent* event) {
    return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
           (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

bool LinkButton::event(QEvent* event) {
    // Return belongs to the focused link, not to the window's default action (Play).
    if (event->type() == QEvent::ShortcutOverride && isReturn(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QAbstractButton::event(event);
}

void LinkButton::keyPressEvent(QKeyEvent* event) {
    if (isReturn(event) && !event->isAutoRepeat()) {
        click();
        return;
    }
    // Up and Down scroll the notes whatever has the focus; a button would move the focus instead.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

QSize LinkButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    return QSize(int(std::ceil(metrics.horizontalAdvance(text()))), int(std::ceil(metrics.height())));
}

void LinkButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void LinkButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void LinkButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = this->font();
    font.setUnderline(hovering_);
    painter.setFont(font);
    painter.setPen(Theme::gold.qColor());
    painter.drawText(QPointF(0, QFontMetricsF(font).ascent()), text());
}
