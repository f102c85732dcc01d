// The yardstick of the start-up benchmark: a minimal Qt Widgets program, a window with one
// button, that quits as soon as its window has been painted once.
#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "bench/quit_at_first_paint.h"

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    QWidget window;
    QPushButton button("OK", &window);
    zoda::QuitAtFirstPaint(window);
    window.show();
    return QApplication::exec();
}
