// The test program: the German test window on the card maker's library, or on the built-in
// simulated cards when none is installed. Reads no arguments, files or settings.
#include <QApplication>
#include <cstdlib>
#include <memory>
#include <iostream>

#include "platform/qt/qt_application.h"
#include "drivers/driver_binding.h"
#include "testapp/simulator_panel/simulator_panel.h"
#include "testapp/form1.h"
#include "testapp/version.h"

// The version record, readable with `readelf -p .zoda_version vantrel-test`.
[[gnu::used, gnu::section(".zoda_version")]] static const char kVersionRecord[] =
    "FileVersion=1.0.0.36\0ProductVersion=1.0.0.0\0Language=German (1252)\0ProductName=ZODA-TTL24 Test";

int main(int argc, char** argv) {
    if (!zoda::CheckDisplay("vantrel-test", std::cerr)) return 1;
    QApplication qt(argc, argv);
    zoda::PressButtonsOnEnter(qt);
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle("Windows");
    QApplication::setApplicationVersion(zoda::kFileVersion);
    zoda::TQtApplication application;
    zoda::SetApplication(&application);
    application.SetTitle("Vantrel_Test");

    // The binding says on stderr which driver serves, and why.
    auto settings = zoda::TDriverSettings::FromEnvironment(std::getenv("ZODA_SIM_CARDS"), std::getenv("ZODA_TRACE"));
    settings.Program = "vantrel-test";
    const auto binding = zoda::TDriverBinding::Bind(settings, std::cerr);
    std::unique_ptr<zoda::TSimulatorPanel> panel;
    if (binding->Simulation() != nullptr) {
        panel = std::make_unique<zoda::TSimulatorPanel>(*binding->Simulation());
        // What the binding found of the maker's library, so the panel says why it serves.
        panel->SetDiagnostics(binding->Diagnostics());
    }

    int result = 0;
    {
        zoda::TForm1 form;
        if (panel) {
            // Beside the test window, once that has found its place.
            QObject::connect(&form, &zoda::TForm1::Placed, panel.get(), [&] { zoda::ShowBeside(*panel, form); },
                             Qt::SingleShotConnection);
        }
        form.show();
        result = QApplication::exec();
    }
    panel.reset();
    zoda::SetApplication(nullptr);
    return result;
}
