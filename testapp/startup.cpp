#include "testapp/startup.h"

#include <cstdlib>
#include <iostream>

#include "drivers/driver_binding.h"
#include "testapp/form1.h"
#include "testapp/simulator_panel/simulator_panel.h"
#include "testapp/version.h"

namespace zoda {
namespace {

constexpr char kProgram[] = "vantrel-test";

// The cards the environment asks for; the binding says on stderr which driver serves, and why.
std::unique_ptr<TDriverBinding> BindFromEnvironment() {
    auto settings = TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
    settings.Program = kProgram;
    return TDriverBinding::Bind(settings, std::cerr);
}

}  // namespace

bool TTestProgram::CanStart() { return CheckDisplay(kProgram, std::cerr); }

TTestProgram::TTestProgram(int& argc, char** argv) : qt_(argc, argv) {
    PressButtonsOnEnter(qt_);
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle("Windows");
    QApplication::setApplicationVersion(kFileVersion);
    SetApplication(&application_);
    application_.SetTitle("Vantrel_Test");

    binding_ = BindFromEnvironment();
    if (binding_->Simulation() != nullptr) {
        panel_ = std::make_unique<TSimulatorPanel>(*binding_->Simulation());
        // What the binding found of the maker's library, so the panel says why it serves.
        panel_->SetDiagnostics(binding_->Diagnostics());
    }
    form_ = std::make_unique<TForm1>();
    if (panel_) {
        // Beside the test window, once that has found its place.
        QObject::connect(form_.get(), &TForm1::Placed, panel_.get(), [this] { ShowBeside(*panel_, *form_); },
                         Qt::SingleShotConnection);
    }
}

TTestProgram::~TTestProgram() {
    // The window's controller reports to the facade and calls the bound driver: both go last.
    form_.reset();
    panel_.reset();
    SetApplication(nullptr);
}

int TTestProgram::Exec() {
    form_->show();
    return QApplication::exec();
}

}  // namespace zoda
