#pragma once

#include <QWidget>

// A pill-shaped bar showing a fraction from 0 to 1. The track fills the widget less `margin` on every
// side, which leaves room for the outer half of its outline.
class ProgressTrack : public QWidget {
    Q_OBJECT
public:
    static constexpr int margin = 1;

    explicit ProgressTrack(double value = 0, QWidget* parent = nullptr);

    double value() const { return value_; }
    void setValue(double value);

    // Width of the fill on a track of `width`: the clamped fraction, never less than a 10-point stub.
    static double fillWidth(double width, double value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double value_;
};
