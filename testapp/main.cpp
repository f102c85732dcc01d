// The test program: the German test window on the card maker's library, or on the built-in
// simulated cards when none is installed. Reads no arguments, files or settings.
#include <QApplication>
#include <iostream>

#include "platform/qt/qt_application.h"
#include "simulator/driver_binding.h"
#include "testapp/form1.h"
#include "testapp/version.h"

// The version record, readable with `readelf -p .zoda_version vantrel-test`.
[[gnu::used, gnu::section(".zoda_version")]] static const char kVersionRecord[] =
    "FileVersion=1.0.0.36\0ProductVersion=1.0.0.0\0Language=German (1252)\0ProductName=ZODA-TTL24 Test";

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    // The classic look: group captions sit in the frame line, buttons have their bevels.
    QApplication::setStyle("Windows");
    QApplication::setApplicationVersion(zoda::kFileVersion);
    zoda::TQtApplication application;
    zoda::SetApplication(&application);
    application.SetTitle("Vantrel_Test");

    const auto binding = zoda::TDriverBinding::Bind(std::cerr);
    if (binding->Simulation() != nullptr) {
        std::cerr << "vantrel-test: no card library (libqlib32.so) found; working on simulated cards\n";
    }

    int result = 0;
    {
        zoda::TForm1 form;
        form.show();
        result = QApplication::exec();
    }
    zoda::SetApplication(nullptr);
    return result;
}
