#pragma once

#include <QIcon>

namespace zoda {

// The program's own 32 x 32 icon, in the 16 classic colours: a green card with its chip and
// the gold contacts of its connector.
QIcon Form1Icon();

}  // namespace zoda
