// The test program with a card opened through its window, for the tests of how it ends. It
// starts as vantrel-test does (the same start-up code), clicks "Öffnen" on card 1 once the
// event loop runs and says "ready" on stdout. With the argument "test" it then clicks "TEST",
// with "box" it selects card 2 and clicks "Öffnen" again (card 2 not answering, the open's box
// shows), and says "ready" once the first box shows, so an ending meets a running operation;
// with "hang" it says "ready" and then blocks its event loop for a minute, as a driver call
// that does not return would.
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <thread>
#include <string>

#include "testapp/form1.h"
#include "testapp/radio_group.h"
#include "testapp/startup.h"

namespace {

void SayReady() {
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
}

// Says "ready" when the first message box shows.
class TReadyAtFirstBox final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && !said_ && qobject_cast<QMessageBox*>(watched) != nullptr) {
            said_ = true;
            SayReady();
        }
        return false;
    }

private:
    bool said_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    int qt_argc = 1;
    if (!zoda::TTestProgram::CanStart()) return 1;
    zoda::TTestProgram program(qt_argc, argv);
    QTimer::singleShot(0, [&program, mode] {
        program.Form().Button1->click();
        if (mode == "hang") {
            SayReady();
            std::this_thread::sleep_for(std::chrono::minutes(1));
            return;
        }
        if (mode != "test" && mode != "box") {
            SayReady();
            return;
        }
        qApp->installEventFilter(new TReadyAtFirstBox(qApp));
        if (mode == "box") {
            program.Form().RadioGroup1->SetItemIndex(1);
            program.Form().Button1->click();
        } else {
            program.Form().Button3->click();
        }
    });
    return program.Exec();
}
