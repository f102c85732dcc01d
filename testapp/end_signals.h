#pragma once

#include <QObject>
#include <functional>
#include <string>

#include "controller/driver_decorator.h"

class QSocketNotifier;

namespace zoda {

// The signals that end a program from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT: Ctrl+C, kill, a
// closed terminal or ssh connection, Ctrl+\) turned into a call on the event loop's thread, where the program
// can close its cards as its window's close does. A signal that was ignored when the program
// started (SIGHUP under nohup) stays ignored. A second one before the program has ended ends it
// at once with status 128 + the signal, saying so on stderr: the event loop may be stuck in a
// driver call that never returns, and then only that gets the program to end. Around a driver
// noted by TDriverCallNote, both say which call is under way: the first when that call has run
// for 200 ms already (the cards are closed once it returns), the second always.
// One at a time per process; restores the previous handlers when destroyed.
class TEndSignals final : public QObject {
public:
    // `program` starts the line said on a second signal.
    TEndSignals(const std::string& program, std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

private:
    void ReadSignals();

    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

// Notes the driver call under way for what TEndSignals says, as the wrapper of a
// TDriverDecorator around the program's driver. Calls are made on one thread.
class TDriverCallNote {
public:
    template <class Forward>
    auto Around(const TDriverCall& call, Forward&& forward) {
        Begin(call);
        const TEnd end;
        return forward();
    }

private:
    struct TEnd {
        ~TEnd();
    };
    void Begin(const TDriverCall& call);

    // Two texts in turn: the one a signal handler may be reading is never the one rewritten.
    char texts_[2][112] = {};
    int next_ = 0;
};

}  // namespace zoda
