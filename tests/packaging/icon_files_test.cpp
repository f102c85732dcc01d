// The installed icon files show the window's icon: the PNG pixel for pixel, the SVG as the
// same drawing in vector form.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdlib>

#include "testapp/app_icon.h"

namespace zoda::testing {
namespace {

QImage WindowIcon() { return Form1Icon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32); }

bool Near(QRgb a, QRgb b) {
    constexpr int kTolerance = 48;
    return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= kTolerance && std::abs(qAlpha(a) - qAlpha(b)) <= kTolerance;
}

TEST(IconFiles, PngIsTheWindowIcon) {
    const QImage png(ZODA_ICON_PNG);
    ASSERT_FALSE(png.isNull());
    EXPECT_EQ(png.size(), QSize(32, 32));
    EXPECT_EQ(png.convertToFormat(QImage::Format_ARGB32), WindowIcon());
}

TEST(IconFiles, SvgDrawsTheWindowIcon) {
    QSvgRenderer svg(QStringLiteral(ZODA_ICON_SVG));
    ASSERT_TRUE(svg.isValid());
    EXPECT_EQ(svg.viewBox(), QRect(0, 0, 32, 32));
    QImage rendered(32, 32, QImage::Format_ARGB32);
    rendered.fill(Qt::transparent);
    QPainter painter(&rendered);
    svg.render(&painter);
    painter.end();

    // Against the drawing painted as vectors too (antialiased): a pixel icon's 1-pixel lines
    // cover whole pixels, a vector line straddles two.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Qt::transparent);
    QPainter vector(&icon);
    vector.setRenderHint(QPainter::Antialiasing);
    PaintForm1Icon(vector);
    vector.end();
    int differing = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) differing += Near(rendered.pixel(x, y), icon.pixel(x, y)) ? 0 : 1;
    }
    EXPECT_LT(differing, 32) << differing << " of 1024 pixels differ";
}

}  // namespace
}  // namespace zoda::testing
