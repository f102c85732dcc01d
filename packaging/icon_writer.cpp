// Writes the program's icon as installed icon files, from the same drawing as the window's
// icon: `icon_writer icon.png [icon.svg]` (the SVG only where Qt Svg is built in).
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <cstdio>

#include "testapp/app_icon.h"

#ifdef ZODA_WITH_SVG
#include <QSvgGenerator>
#endif

namespace {

bool WritePng(const QString& path) { return zoda::Form1Icon().pixmap(32, 32).save(path, "PNG"); }

#ifdef ZODA_WITH_SVG
bool WriteSvg(const QString& path) {
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(QSize(32, 32));
    svg.setViewBox(QRect(0, 0, 32, 32));
    svg.setTitle(QStringLiteral("ZODA-TTL24 Test"));
    svg.setDescription(QStringLiteral("A green card with its chip and the gold contacts of its connector"));
    QPainter painter;
    if (!painter.begin(&svg)) return false;
    zoda::PaintForm1Icon(painter);
    return painter.end();
}
#endif

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: icon_writer icon.png [icon.svg]\n");
        return 2;
    }
    if (!WritePng(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "icon_writer: cannot write %s\n", argv[1]);
        return 1;
    }
#ifdef ZODA_WITH_SVG
    if (argc == 3 && !WriteSvg(QString::fromLocal8Bit(argv[2]))) {
        std::fprintf(stderr, "icon_writer: cannot write %s\n", argv[2]);
        return 1;
    }
#endif
    return 0;
}
