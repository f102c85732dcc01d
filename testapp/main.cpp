// The test program: the German test window on the card maker's library, or on the built-in
// simulated cards when none is installed. Reads no arguments, files or settings.
#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <iostream>

#include "platform/qt/qt_application.h"
#include "drivers/driver_binding.h"
#include "simulator/panel/simulator_panel.h"
#include "testapp/form1.h"
#include "testapp/version.h"

// The version record, readable with `readelf -p .zoda_version vantrel-test`.
[[gnu::used, gnu::section(".zoda_version")]] static const char kVersionRecord[] =
    "FileVersion=1.0.0.36\0ProductVersion=1.0.0.0\0Language=German (1252)\0ProductName=ZODA-TTL24 Test";

namespace zoda {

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

}  // namespace zoda

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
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
    }

    int result = 0;
    {
        zoda::TForm1 form;
        form.show();
        if (panel) {
            // Beside the test window, once that has found its place.
            QTimer::singleShot(100, panel.get(), [&] { zoda::PlaceBeside(*panel, form); });
        }
        result = QApplication::exec();
    }
    panel.reset();
    zoda::SetApplication(nullptr);
    return result;
}
