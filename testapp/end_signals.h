#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "platform/end_signals.h"

class QSocketNotifier;

namespace zoda {

// The programs' one signal policy (TEndSignals) on the Qt event loop: a socket notifier on its
// descriptor turns the first of SIGINT, SIGTERM, SIGHUP and SIGQUIT into a call on the event
// loop's thread, where the program can close its cards as its window's close does. A second one
// before the program has ended ends it at once with status 128 + the signal, saying so on stderr
// ("<program>: a second signal: ending at once, cards may stay open", or "... ending at once
// while the driver call QAPIExtOpenCard(92, 0) had not returned; cards may stay open" inside a
// driver call noted in TEndSignals::CallUnderWay()): the event loop may be stuck in a driver call
// that never returns, and then only that gets the program to end. The rest is the policy's: a
// first signal meeting a call that runs for 200 ms already says the program waits for it, a call
// under way for 5 s is named, an ignored signal stays ignored.
// One at a time per process; restores the previous handlers when destroyed.
class TEndSignalsOnQt final : public QObject {
public:
    // `program` starts every line said.
    TEndSignalsOnQt(const std::string& program, std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~TEndSignalsOnQt() override;
    TEndSignalsOnQt(const TEndSignalsOnQt&) = delete;
    TEndSignalsOnQt& operator=(const TEndSignalsOnQt&) = delete;

private:
    void EndRequested();

    TEndSignals signals_;
    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zoda
