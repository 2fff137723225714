/*
 * Blurs an image's alpha in two passes, along the rows and then along the columns, which together
 * equal a two-dimensional Gaussian at far less cost. The alpha stays in floats between the passes,
 * so it is rounded only once, when it is written back.
 */
#include "interface/GaussianBlur.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Weights out to three standard deviations, scaled to sum to 1 so that an evenly opaque area keeps
// its alpha. A sigma of 2 gives a reach of 6 and 13 weights.
std::vector<float> kernel(double sigma) {
    const int reach = int(std::ceil(3 * sigma));
    std::vector<float> weights(std::size_t(2 * reach + 1));
    double sum = 0;
    for (int i = -reach; i <= reach; ++i) {
        const double w = std::exp(-double(i * i) / (2 * sigma * sigma));
        weights[std::size_t(i + reach)] = float(w);
        sum += w;
    }
    for (float& w : weights)
        w = float(w / sum);
    return weights;
}

// One pass along a line of `count` samples that lie `stride` apart; edges read as transparent.
void blurLine(const float* in, float* out, int count, const std::vector<float>& weights) {
    const int reach = int(weights.size() / 2);
    for (int i = 0; i < count; ++i) {
        float sum = 0;
        // The window is cut at the ends without rescaling the weights, so opaque samples near an
        // edge fade. `out` must not be `in`, since later samples still read the earlier inputs.
        const int from = std::max(0, i - reach);
        const int to = std::min(count - 1, i + reach);
        for (int j = from; j <= to; ++j)
            sum += in[j] * weights[std::size_t(j - i + reach)];
        out[i] = sum;
    }
}

} // namespace

void blurAlpha(QImage& image, double sigma) {
    // A sigma of zero would make the kernel divide by zero.
    if (sigma <= 0 || image.isNull())
        return;
    // The loops below read and write scan lines as 32-bit QRgb pixels, which this format
    // guarantees.
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const int width = image.width();
    const int height = image.height();
    const std::vector<float> weights = kernel(sigma);

    std::vector<float> alpha(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < width; ++x)
            alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] = float(qAlpha(line[x]));
    }

    // Sized for the longer side, so that the same buffers serve both passes.
    std::vector<float> row(std::size_t(std::max(width, height)));
    std::vector<float> column(row.size());
    for (int y = 0; y < height; ++y) {
        float* line = &alpha[std::size_t(y) * std::size_t(width)];
        blurLine(line, row.data(), width, weights);
        std::copy(row.begin(), row.begin() + width, line);
    }
    for (int x = 0; x < width; ++x) {
        for (int y = 0; y < height; ++y)
            column[std::size_t(y)] = alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)];
        blurLine(column.data(), row.data(), height, weights);
        for (int y = 0; y < height; ++y)
            alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)] = row[std::size_t(y)];
    }

    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int a = std::clamp(
                int(std::lround(alpha[std::size_t(y) * std::size_t(width) + std::size_t(x)])), 0, 255);
            // All four channels take the blurred alpha, which in premultiplied form is white at
            // that opacity.
            line[x] = qRgba(a, a, a, a);
        }
    }
}
