// The classic style's copied radio indicators: the pixels the Windows style draws, in every
// look an indicator has, at the place and pixel ratio asked for; one drawing per look.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QRadioButton>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <memory>

#include "testapp/classic_style.h"

namespace zoda {
namespace {

// The indicator of `state` drawn by `style` at (5, 3) into a grey image of `ratio`.
QImage Indicator(const QStyle& style, QStyle::State state, qreal ratio, const QPalette& palette) {
    QImage image(QSize(24, 20) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(200, 200, 200));
    QStyleOptionButton option;
    option.state = state;
    option.palette = palette;
    option.rect = QRect(5, 3, 13, 13);
    QPainter painter(&image);
    style.drawPrimitive(QStyle::PE_IndicatorRadioButton, &option, &painter, nullptr);
    return image;
}

constexpr int kRounding = 2;

int LargestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            largest = std::max({largest, std::abs(p.red() - q.red()), std::abs(p.green() - q.green()),
                                std::abs(p.blue() - q.blue())});
        }
    }
    return largest;
}

struct LookCase {
    const char* Name;
    QStyle::State State;
    qreal Ratio;
    bool Copied = true;  // false: the indicator falls between device pixels, drawn directly
};
void PrintTo(const LookCase& row, std::ostream* out) { *out << row.Name; }

class ClassicStyleTest : public ::testing::TestWithParam<LookCase> {};

TEST_P(ClassicStyleTest, CopiedIndicatorIsTheWindowsStylesOwn) {
    const LookCase& c = GetParam();
    TClassicStyle classic;
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    const QPalette palette = windows->standardPalette();
    const QImage drawn = Indicator(*windows, c.State, c.Ratio, palette);
    // The first call draws the look, the second copies it.
    for (int call = 0; call < 2; ++call) {
        const QImage copied = Indicator(classic, c.State, c.Ratio, palette);
        ASSERT_EQ(copied.size(), drawn.size());
        // Blending the drawing's antialiased edges onto a transparent image first rounds them
        // by a step or two; a wrong place or look is off by far more.
        EXPECT_LE(LargestDifference(copied, drawn), kRounding) << "call " << call;
    }
    EXPECT_EQ(classic.IndicatorsDrawn(), c.Copied ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Looks, ClassicStyleTest,
    ::testing::Values(LookCase{"On", QStyle::State_On | QStyle::State_Enabled, 1.0},
                      LookCase{"Off", QStyle::State_Off | QStyle::State_Enabled, 1.0},
                      LookCase{"PressedOff", QStyle::State_Off | QStyle::State_Enabled | QStyle::State_Sunken, 1.0},
                      LookCase{"DisabledOn", QStyle::State_On, 1.0},
                      LookCase{"OnAtRatioTwo", QStyle::State_On | QStyle::State_Enabled, 2.0},
                      LookCase{"OffAtRatioOneAndAHalf", QStyle::State_Off | QStyle::State_Enabled, 1.5, false}),
    [](const auto& info) { return std::string(info.param.Name); });

// Each look is its own copy: a changed state, colour or pixel ratio is drawn anew, never an
// earlier look shown for it.
TEST(ClassicStyleCacheTest, EveryLookDrawnOnceAndKeptApart) {
    TClassicStyle classic;
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    QPalette palette = windows->standardPalette();
    const QStyle::State on = QStyle::State_On | QStyle::State_Enabled;
    const QStyle::State off = QStyle::State_Off | QStyle::State_Enabled;
    for (int i = 0; i < 12; ++i) Indicator(classic, i < 3 ? on : off, 1.0, palette);
    EXPECT_EQ(classic.IndicatorsDrawn(), 2);
    EXPECT_LE(LargestDifference(Indicator(classic, off, 1.0, palette), Indicator(*windows, off, 1.0, palette)), kRounding);
    palette.setColor(QPalette::Base, Qt::yellow);
    EXPECT_LE(LargestDifference(Indicator(classic, off, 1.0, palette), Indicator(*windows, off, 1.0, palette)), kRounding);
    EXPECT_EQ(classic.IndicatorsDrawn(), 3);
    Indicator(classic, off, 2.0, palette);
    EXPECT_EQ(classic.IndicatorsDrawn(), 4);
}

// A painter that scales or blends is drawn on directly, as the Windows style does.
TEST(ClassicStyleCacheTest, ScaledPainterIsDrawnOnDirectly) {
    TClassicStyle classic;
    std::unique_ptr<QStyle> windows(QStyleFactory::create("Windows"));
    const QPalette palette = windows->standardPalette();
    auto scaled = [&](const QStyle& style) {
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.scale(1.5, 1.5);
        QStyleOptionButton option;
        option.state = QStyle::State_On | QStyle::State_Enabled;
        option.palette = palette;
        option.rect = QRect(2, 2, 13, 13);
        style.drawPrimitive(QStyle::PE_IndicatorRadioButton, &option, &painter, nullptr);
        return image;
    };
    EXPECT_EQ(scaled(classic), scaled(*windows));
    EXPECT_EQ(classic.IndicatorsDrawn(), 0);
}

}  // namespace
}  // namespace zoda
