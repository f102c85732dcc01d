#pragma once

#include <QApplication>

namespace zoda {

// The one QApplication the benchmarks share (offscreen unless a platform is chosen).
inline QApplication& BenchApplication() {
    static int argc = 1;
    static char name[] = "zoda_benchmarks";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static QApplication application(argc, argv);
    return application;
}

}  // namespace zoda
