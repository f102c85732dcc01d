#pragma once

#include <QIcon>
#include <QPainter>

namespace zoda {

// The program's own 32 x 32 icon, in the 16 classic colours: a green card with its chip and
// the gold contacts of its connector.
QIcon Form1Icon();
// Draws that icon on `painter`, in a 32 x 32 square at the origin: the window's icon and the
// installed icon files are made from this one drawing.
void PaintForm1Icon(QPainter& painter);

}  // namespace zoda
