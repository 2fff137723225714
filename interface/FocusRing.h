#pragma once

#include <QPointer>
#include <QWidget>

// The keyboard focus ring: a gold outline drawn over the canvas around the control that Tab has
// reached. It takes no input and is hidden whenever no control is to be shown focused.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Space between the control's edge and the ring's line.
    static constexpr int padding = 4;

    explicit FocusRing(QWidget* canvas);

    // Rings `target` (a descendant of the canvas), or hides the ring for none.
    void follow(QWidget* target);
    QWidget* target() const { return target_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QPointer<QWidget> target_;
};
