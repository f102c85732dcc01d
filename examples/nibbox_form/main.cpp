// A Qt window made from a .ui file that holds a TNibbox: prints what the form set on the box
// and the text the box normalizes it to, then closes.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "ui_form.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    Ui::ValueForm form;
    form.setupUi(&window);
    window.show();

    QTimer::singleShot(0, &window, [&] {
        std::printf("Hexvalue=%d maxlength=%d\n", form.word->Hexvalue(), form.word->maxlength());
        form.word->NormalizeText();
        std::printf("text=%s\n", form.word->text().toUtf8().constData());
        QApplication::quit();
    });
    return QApplication::exec();
}
