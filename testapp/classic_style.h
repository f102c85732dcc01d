#pragma once

#include <QHash>
#include <QPixmap>
#include <QProxyStyle>

namespace zoda {

// Qt's "Windows" style, the classic look of the test window, with its radio button indicators
// drawn once per look and then copied: the style draws each as four antialiased circles
// clipped to two half planes, which for the window's twelve radio buttons was the largest
// single cost of its first paint. The copies are the same pixels: the indicator is drawn by
// the Windows style itself into a transparent image of the device's pixel ratio and put back
// at the same whole-pixel place.
class TClassicStyle final : public QProxyStyle {
public:
    TClassicStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;

    // How many indicator looks have been drawn rather than copied.
    int IndicatorsDrawn() const { return indicators_drawn_; }

private:
    mutable QHash<QString, QPixmap> indicators_;
    mutable int indicators_drawn_ = 0;
};

}  // namespace zoda
