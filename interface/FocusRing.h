#pragma once

#include <vector>

#include <QPointer>
#include <QWidget>

// The keyboard focus ring: a gold outline drawn over the canvas around the control that Tab has
// reached, or around one link of a text. It takes no input, follows its control as the layout or
// the notes' scrolling move it, shows only the part of it that the control's own area shows
// (a link scrolled half out of the notes), and is hidden whenever no control is to be shown
// focused.
class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Space between the control's edge and the ring's line.
    static constexpr int padding = 4;

    explicit FocusRing(QWidget* canvas);

    // Rings `target` (a descendant of the canvas), or hides the ring for none. `box`, in the
    // target's coordinates, rings a part of it (a link in a text); empty for the whole target.
    void follow(QWidget* target, QRect box = QRect());
    QWidget* target() const { return target_; }
    // The area ringed, in the target's coordinates.
    QRect box() const { return box_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    void watch(bool on);

    QPointer<QWidget> target_;
    QRect box_;
    // The target and its parents up to the canvas: any of them moving moves the control.
    std::vector<QPointer<QWidget>> watched_;
};
