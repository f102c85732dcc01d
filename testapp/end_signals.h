#pragma once

#include <QObject>
#include <functional>
#include <string>

class QSocketNotifier;

namespace zoda {

// The signals that end a program from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT: Ctrl+C, kill, a
// closed terminal or ssh connection, Ctrl+\) turned into a call on the event loop's thread, where the program
// can close its cards as its window's close does. A signal that was ignored when the program
// started (SIGHUP under nohup) stays ignored. A second one before the program has ended ends it
// at once with status 128 + the signal, saying so on stderr: the event loop may be stuck in a
// driver call that never returns, and then only that gets the program to end. Around a driver
// noted by a TDriverCallNote that tells BeginDriverCall and EndDriverCall, both say which call
// is under way: the first when that call has run for 200 ms already (the cards are closed once
// it returns), the second always.
// One at a time per process; restores the previous handlers when destroyed.
class TEndSignals final : public QObject {
public:
    // `program` starts the line said on a second signal.
    TEndSignals(const std::string& program, std::function<void(int signal)> on_signal, QObject* parent = nullptr);
    ~TEndSignals() override;
    TEndSignals(const TEndSignals&) = delete;
    TEndSignals& operator=(const TEndSignals&) = delete;

    // The driver call under way ("the driver call QAPIExtOpenCard(92, 0)"), which must stay
    // readable until EndDriverCall, and its end.
    static void BeginDriverCall(const char* description);
    static void EndDriverCall();

private:
    void ReadSignals();

    std::function<void(int)> on_signal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zoda
