#pragma once

#include <atomic>
#include <thread>

#include "platform/application.h"

namespace zoda::testing {

// An application facade for tests where another thread must see how often this one waits:
// counts sleeps and event processing in atomics, answers boxes with OK, and sets `release`
// once the counted call selected by `release_after` has been made `threshold` times, so a
// test can hold a driver call open until the controller has waited that often.
class CountingApplication : public TApplication {
public:
    enum class TCounted { Sleeps, ProcessMessages };
    CountingApplication(TCounted release_after, int threshold) : release_after_(release_after), threshold_(threshold) {}

    void ProcessMessages() override {
        if (++calls == threshold_ && release_after_ == TCounted::ProcessMessages) release = true;
        std::this_thread::yield();
    }
    using TApplication::MessageBox;
    int MessageBox(const std::string&, const std::string&, int, int) override { return IDOK; }
    void ShowMessage(const std::string&) override {}
    void Sleep(unsigned) override {
        if (++sleeps == threshold_ && release_after_ == TCounted::Sleeps) release = true;
        std::this_thread::yield();
    }

    std::atomic<int> calls = 0;
    std::atomic<int> sleeps = 0;
    std::atomic<bool> release = false;

private:
    const TCounted release_after_;
    const int threshold_;
};

}  // namespace zoda::testing
