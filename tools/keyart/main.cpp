#include <cstdio>
#include <cstring>

#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>

#include "Icon.h"
#include "Landscape.h"

namespace {

bool write(const QImage& image, const QString& path, int quality) {
    QImageWriter writer(path);
    writer.setQuality(quality);
    writer.setOptimizedWrite(true);
    writer.setProgressiveScanWrite(true);
    if (writer.write(image))
        return true;
    std::fprintf(stderr, "zirn-keyart: %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    const bool icons = argc == 3 && std::strcmp(argv[1], "--icons") == 0;
    if (argc != 2 && !icons) {
        std::fputs("usage: zirn-keyart OUT.jpg|OUT.png\n"
                   "       zirn-keyart --icons DIR    (the application icon as DIR/SIZE.png)\n",
                   stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (icons) {
        const QDir dir(QString::fromLocal8Bit(argv[2]));
        if (!dir.mkpath(QStringLiteral("."))) {
            std::fprintf(stderr, "zirn-keyart: can't create %s\n", argv[2]);
            return 1;
        }
        // The sizes of the hicolor theme, and 1024 for macOS's largest.
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256, 512, 1024})
            if (!write(paintIcon(size), dir.filePath(QStringLiteral("%1.png").arg(size)), -1))
                return 1;
        return 0;
    }
    return write(paintLandscape(1960, 1200).convertToFormat(QImage::Format_RGB32),
                 QString::fromLocal8Bit(argv[1]), 92)
               ? 0
               : 1;
}
