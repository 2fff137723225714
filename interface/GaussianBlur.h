#pragma once

#include <QImage>

// Blurs the alpha channel of a premultiplied ARGB image in place with a Gaussian of the given
// standard deviation in pixels; the colour channels are left as they are.
void blurAlpha(QImage& image, double sigma);
