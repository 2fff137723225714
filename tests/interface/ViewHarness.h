#pragma once

#include <optional>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "interface/Color.h"

// The widget application of a view test, on the offscreen platform unless another one is set.
QApplication& guiApp();

// Draws `widget` into an image at `scale` device pixels per point, as the snapshot mode does.
QImage renderAt(QWidget& widget, double scale);

// The pixel at point (x, y) of an image rendered at `scale`, as a colour.
QColor pixelAt(const QImage& image, double x, double y, double scale);

// The largest difference of the red, green and blue channels in 0..255.
int colorDistance(const QColor& a, const QColor& b);
QColor opaque(const Color& color);

// Sets an environment variable for the lifetime of the object.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value);
    ~EnvVar();
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};
