#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>

namespace zoda {

// Ends the process (exit code 0) once `window` has handled its first paint event, children
// included: what is measured is the way to the first frame, not the teardown after it, which
// differs between the programs compared and which no user waits for. Should no paint come
// within 10 s, the process ends with exit code 1, so a benchmark run never hangs on a program
// that shows nothing.
inline void QuitAtFirstPaint(QWidget& window) {
    class TPaintWatch : public QObject {
    public:
        using QObject::QObject;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (watched == parent() && event->type() == QEvent::Paint && !painted_) {
                painted_ = true;
                // Queued, so the paint in progress (the children's too) completes first.
                QMetaObject::invokeMethod(QCoreApplication::instance(), [] { std::_Exit(0); }, Qt::QueuedConnection);
            }
            return false;
        }

    private:
        bool painted_ = false;
    };
    window.installEventFilter(new TPaintWatch(&window));
    QTimer::singleShot(10'000, QCoreApplication::instance(), [] {
        std::fputs("no paint within 10 s\n", stderr);
        std::_Exit(1);
    });
}

}  // namespace zoda
