// The test window alone, as a whole process: the QApplication, style and font the program sets
// up and its window, quitting at the first paint, without the driver binding, the signals or the
// simulator panel. It is what the program's start-up would cost with every step that the first
// frame does not need taken out: the floor of the start-up benchmark, beside the program itself.
#include <QApplication>

#include "bench/quit_at_first_paint.h"
#include "platform/qt/qt_application.h"
#include "testapp/classic_style.h"
#include "testapp/form1.h"

int main(int argc, char** argv) {
    zoda::PreferPlainEventDispatcher();
    QApplication qt(argc, argv);
    QApplication::setStyle(new zoda::TClassicStyle);
    QApplication::setFont(zoda::Form1Font(11, false));
    // On no driver: the window's controller calls none before a button is pressed.
    zoda::TForm1 window;
    zoda::QuitAtFirstPaint(window);
    window.show();
    return QApplication::exec();
}
