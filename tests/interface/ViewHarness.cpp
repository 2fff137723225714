/*
 * Gives view tests one widget application, renders widgets off screen at a chosen pixel scale, and
 * reads and compares colours in the result. guiApp() has to run before a widget is made, and an
 * image from renderAt() goes to pixelAt() with the same scale.
 */
#include "ViewHarness.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

QApplication& guiApp() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return *app;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv, so they must live as long as it does.
    static int argc = 1;
    static char name[] = "zirn-view-tests";
    static char* argv[] = {name, nullptr};
    return *new QApplication(argc, argv);
}

QImage renderAt(QWidget& widget, double scale) {
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QImage image((QSizeF(widget.size()) * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image.convertToFormat(QImage::Format_ARGB32);
}

QColor pixelAt(const QImage& image, double x, double y, double scale) {
    // At scale 2, point 10.5 falls in pixel 21.
    return image.pixelColor(int(std::floor(x * scale)), int(std::floor(y * scale)));
}

int colorDistance(const QColor& a, const QColor& b) {
    return std::max(
        {std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

QColor opaque(const Color& color) {
    return QColor(int(std::lround(color.red * 255)), int(std::lround(color.green * 255)),
                  int(std::lround(color.blue * 255)));
}

EnvVar::EnvVar(const char* name, const std::string& value) : name_(name) {
    // Copied before setenv(), which may invalidate the pointer; an unset variable leaves old_
    // empty, so the destructor unsets it.
    if (const char* old = std::getenv(name))
        old_ = old;
    setenv(name, value.c_str(), 1);
}

EnvVar::~EnvVar() {
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}
