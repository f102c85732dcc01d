#include "testapp/startup.h"

#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "drivers/driver_binding.h"
#include "simulator/panel/simulator_panel.h"
#include "testapp/form1.h"
#include "testapp/version.h"

namespace zoda {
namespace {

// Shows `panel` right of `window`, or left of it where the screen has no room on the right.
void PlaceBeside(QWidget& panel, const QWidget& window) {
    panel.adjustSize();
    const QRect frame = window.frameGeometry();
    const QRect screen = window.screen() != nullptr ? window.screen()->availableGeometry() : QRect();
    int left = frame.right() + 8;
    if (!screen.isNull() && left + panel.width() > screen.right()) {
        left = std::max(screen.left(), frame.left() - 8 - panel.width());
    }
    panel.move(left, frame.top());
    panel.show();
}

}  // namespace

TTestProgram::TTestProgram(int& argc, char** argv) : qt_(argc, argv) {
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle("Windows");
    QApplication::setApplicationVersion(kFileVersion);
    SetApplication(&application_);
    application_.SetTitle("Vantrel_Test");

    binding_ = TDriverBinding::Bind(TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE")),
                                    std::cerr);
    if (binding_->Simulation() != nullptr) {
        std::cerr << "vantrel-test: no card library (libqlib32.so) found; working on simulated cards\n";
        panel_ = std::make_unique<TSimulatorPanel>(*binding_->Simulation());
    }
    form_ = std::make_unique<TForm1>();
}

TTestProgram::~TTestProgram() {
    // The window's controller reports to the facade and calls the bound driver: both go last.
    form_.reset();
    panel_.reset();
    SetApplication(nullptr);
}

int TTestProgram::Exec() {
    form_->show();
    if (panel_) {
        // Beside the test window, once that has found its place.
        QTimer::singleShot(100, panel_.get(), [this] { PlaceBeside(*panel_, *form_); });
    }
    return QApplication::exec();
}

}  // namespace zoda
