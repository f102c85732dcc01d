/*
 * Draws a radio button indicator once for each distinct look and afterwards copies the stored
 * pixmap. drawPrimitive passes other elements, and places where a copy could differ from direct
 * drawing, straight on to the Windows style. For the rest IndicatorKey names the look, and a key
 * not yet in the cache has the base style paint into a new pixmap. The cache grows with each new
 * look and is not emptied.
 */
#include "testapp/classic_style.h"

#include <QPainter>
#include <QPaintDevice>
#include <QStyleFactory>
#include <QStyleOptionButton>
#include <cmath>

namespace zoda {
namespace {

// What the Windows style's radio indicator depends on: its size, the state bits it reads
// and the colours it paints with.
QString IndicatorKey(const QStyleOption& option, qreal pixel_ratio) {
    // Looks that differ only in a state bit left out here share one pixmap, so a bit that changes
    // the drawing must be listed.
    constexpr QStyle::State kRead =
        QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange | QStyle::State_Enabled | QStyle::State_Sunken;
    QString key = QStringLiteral("%1x%2@%3:%4")
                      .arg(option.rect.width())
                      .arg(option.rect.height())
                      .arg(pixel_ratio)
                      .arg(static_cast<unsigned>(option.state & kRead), 0, 16);
    static constexpr QPalette::ColorRole kRoles[] = {QPalette::Dark,   QPalette::Light, QPalette::Midlight,
                                                     QPalette::Shadow, QPalette::Button, QPalette::Base,
                                                     QPalette::Text,   QPalette::WindowText, QPalette::Window};
    for (QPalette::ColorRole role : kRoles) key += QLatin1Char(':') + QString::number(option.palette.color(role).rgba(), 16);
    return key;
}

// Whether a pixmap of `ratio` put at `rect` lands on whole device pixels, fully opaque, as the
// style's own drawing would: only moves and the device's own scale.
bool CopiesExactly(const QPainter& painter, const QRect& rect, qreal ratio) {
    const QTransform transform = painter.deviceTransform();
    if (transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio) return false;
    auto whole = [](qreal value) { return std::abs(value - std::round(value)) < 1e-9; };
    const QPointF corner = transform.map(QPointF(rect.topLeft()));
    // At ratio 1.5 a corner at x = 10 maps to 15 and passes, but a width of 13 gives 19.5 and is
    // refused, since no pixmap has half a pixel.
    return whole(corner.x()) && whole(corner.y()) && whole(rect.width() * ratio) && whole(rect.height() * ratio) &&
           painter.opacity() == 1.0 && painter.compositionMode() == QPainter::CompositionMode_SourceOver;
}

}  // namespace

TClassicStyle::TClassicStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

void TClassicStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    const qreal ratio = painter != nullptr && painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    if (element != PE_IndicatorRadioButton || option == nullptr || painter == nullptr || painter->device() == nullptr ||
        option->rect.isEmpty() || !CopiesExactly(*painter, option->rect, ratio)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const QString key = IndicatorKey(*option, ratio);
    auto found = indicators_.constFind(key);
    if (found == indicators_.constEnd()) {
        QPixmap pixmap(option->rect.size() * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        {
            // Its block ends the painting before the pixmap is stored, as a pixmap shouldn't be
            // copied while a painter is active on it.
            QPainter into(&pixmap);
            // The button type is kept where there is one, because a copy as plain QStyleOption
            // would drop the fields that type adds.
            if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
                QStyleOptionButton moved = *button;
                // The pixmap holds just the indicator, so it is drawn at the origin; drawPixmap
                // puts it in its real place.
                moved.rect.moveTopLeft({0, 0});
                baseStyle()->drawPrimitive(element, &moved, &into, widget);
            } else {
                QStyleOption moved = *option;
                moved.rect.moveTopLeft({0, 0});
                baseStyle()->drawPrimitive(element, &moved, &into, widget);
            }
        }
        ++indicators_drawn_;
        found = indicators_.insert(key, pixmap);
    }
    painter->drawPixmap(option->rect.topLeft(), *found);
}

}  // namespace zoda
