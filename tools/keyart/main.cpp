#include <cstdio>

#include <QGuiApplication>
#include <QImageWriter>

#include "Landscape.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: zirn-keyart OUT.jpg|OUT.png\n", stderr);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QImage art = paintLandscape(1960, 1200);
    QImageWriter writer(QString::fromLocal8Bit(argv[1]));
    writer.setQuality(92);
    writer.setOptimizedWrite(true);
    writer.setProgressiveScanWrite(true);
    if (!writer.write(art.convertToFormat(QImage::Format_RGB32))) {
        std::fprintf(stderr, "zirn-keyart: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    return 0;
}
