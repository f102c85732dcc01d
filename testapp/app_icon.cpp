/*
 * Draws a small circuit board with plain QPainter calls, later shapes over earlier ones, and wraps
 * it in a transparent 32 x 32 pixmap as an icon.
 */
#include "app_icon.h"

#include <QPainter>
#include <QPixmap>

namespace zoda {

void PaintForm1Icon(QPainter& p) {
    p.setPen(QColor(0, 0, 0));
    p.setBrush(QColor(0, 128, 0));
    p.drawRect(1, 5, 29, 20);                       // board
    p.setBrush(QColor(0, 0, 0));
    p.drawRect(9, 9, 12, 10);                       // chip
    p.setPen(QColor(192, 192, 192));
    for (int x = 10; x <= 20; x += 2) {             // chip legs
        p.drawLine(x, 7, x, 8);
        p.drawLine(x, 20, x, 21);
    }
    // With a pen each contact would grow by a pixel and touch the next, which starts 3 pixels on.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 0));
    for (int x = 4; x <= 26; x += 3) p.drawRect(x, 26, 2, 4);  // connector contacts
    p.setBrush(QColor(255, 0, 0));
    p.drawEllipse(25, 7, 3, 3);                     // status LED
}

QIcon Form1Icon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    PaintForm1Icon(p);
    p.end();
    return QIcon(pixmap);
}

}  // namespace zoda
