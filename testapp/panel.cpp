/*
 * Paints a solid, bevelled panel with a centred caption; changing the colour or caption schedules
 * a repaint.
 */
#include "panel.h"

#include <QPainter>

namespace zoda {

TPanel::TPanel(const QString& caption, QWidget* parent) : QWidget(parent), caption_(caption), color_(palette().button().color()) {
    // Tells Qt not to clear the background first, which avoids flicker but obliges paintEvent to
    // cover every pixel; its fillRect over the whole rectangle does that.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPanel::SetCaption(const QString& caption) {
    caption_ = caption;
    update();
}

void TPanel::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, color_);
    // One-pixel raised bevel: light top and left, shadow bottom and right.
    p.setPen(palette().light().color());
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(palette().dark().color());
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    p.setPen(palette().windowText().color());
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, caption_);
}

}  // namespace zoda
