/*
 * Paints the play button by hand and decides which presses count. Mouse clicks, Space and the
 * window-wide Return and Enter shortcuts all end in the clicked signal, which runs the action
 * given to the constructor. Mouse moves over the face keep the hover state, which drives the
 * cursor and the painting together with the enabled state.
 */
#include "interface/PlayButton.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcut>

#include "interface/ContinuousShape.h"
#include "interface/Shadow.h"
#include "interface/Theme.h"

PlayButton::PlayButton(bool enabled, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setEnabled(enabled);
    setText(QStringLiteral("PLAY"));
    // Only the keyboard focuses it: a click plays without leaving a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    // Without tracking, moves arrive only while a mouse button is held, and the hover state would
    // miss the pointer passing over.
    setMouseTracking(true);
    setFixedSize(sizeHint());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a button without an action does nothing here.
        if (action_)
            action_();
    });
    // The window's default action: Return presses the button, as long as it is enabled.
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Qt tells the main Return key from the keypad's Enter, so each needs a shortcut of its
        // own.
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] {
            if (isEnabled())
                click();
        });
    }
}

// QAbstractButton asks this where a press or release falls. The face covers 24 to 233 across and
// 24 to 87 down, ends included; the margin around it does not press the button.
bool PlayButton::hitButton(const QPoint& pos) const {
    return face().contains(pos);
}

void PlayButton::setHovering(bool hovering) {
    if (hovering_ == hovering)
        return;
    hovering_ = hovering;
    // Only the face of an enabled button is something to press.
    setCursor(hovering_ && isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void PlayButton::keyPressEvent(QKeyEvent* event) {
    // Up and Down scroll the notes whatever has the focus; a button would move the focus instead.
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        // An ignored key event goes on to the parent widget.
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void PlayButton::mouseMoveEvent(QMouseEvent* event) {
    setHovering(face().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void PlayButton::leaveEvent(QEvent* event) {
    setHovering(false);
    QAbstractButton::leaveEvent(event);
}

void PlayButton::changeEvent(QEvent* event) {
    if (event->type() == QEvent::EnabledChange) {
        // The pointer may rest on the face while the button is enabled or disabled, with no move
        // to follow, so the cursor is chosen again from the hover state kept.
        setCursor(hovering_ && isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
        update();
    }
    QAbstractButton::changeEvent(event);
}

void PlayButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const bool enabled = isEnabled();
    const bool hovered = enabled && hovering_;
    const QRectF box(face());
    const QPainterPath outline = ContinuousShape::roundedRect(box, 8);

    // For a disabled button the opacity of 0 makes drawShadowOnly return early, so no blur is
    // computed.
    const Color glow = !enabled ? Theme::gold.opacity(0) : Theme::gold.opacity(hovered ? 0.45 : 0.2);
    // With a visible glow this callback runs twice, first into the glow's mask and then onto the
    // widget, so it sets all the painter state it needs itself.
    drawWithShadow(painter, box, glow, 12, [&](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        // The clip cuts off the outer half of the 2-point frame: 1 point stays visible, inside the
        // face.
        p.setClipPath(outline);
        QLinearGradient faceFill(box.topLeft(), box.bottomLeft());
        faceFill.setColorAt(0, Color::hex(0x3A2E20).qColor());
        faceFill.setColorAt(1, Color::hex(0x231B13).qColor());
        p.fillPath(outline, faceFill);
        p.setPen(QPen((enabled ? Theme::gold : Theme::edge.opacity(0.4)).qColor(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawPath(outline);

        const Color label = hovered ? Color{1, 1, 1, 1} : enabled ? Theme::gold : Theme::muted.opacity(0.6);
        p.setPen(label.qColor());
        p.setFont(Theme::title(30));
        p.drawText(box, Qt::AlignCenter, text());
    });
}
