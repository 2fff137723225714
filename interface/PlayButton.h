#pragma once

#include <functional>

#include <QAbstractButton>

// The large gold-framed "PLAY" button: a 210 by 64 point face with a glow around it. The widget is
// larger than the face by `margin` on every side so that the glow has room; only the face reacts
// to the pointer. Tab reaches it (the window rings it); Return presses it whether focused or not,
// Space while it has the focus.
class PlayButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int faceWidth = 210;
    static constexpr int faceHeight = 64;
    static constexpr int margin = 24;

    PlayButton(bool enabled, std::function<void()> action, QWidget* parent = nullptr);

    bool hovering() const { return hovering_; }
    QRect face() const { return QRect(margin, margin, faceWidth, faceHeight); }
    QSize sizeHint() const override { return QSize(faceWidth + 2 * margin, faceHeight + 2 * margin); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    std::function<void()> action_;
    bool hovering_ = false;
};
