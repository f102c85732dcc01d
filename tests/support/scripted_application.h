#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/application.h"

namespace zoda::testing {

// One box the components showed, with the number of sleeps made before it opened.
struct ShownBox {
    std::string Text;
    std::string Caption;
    int Flags = 0;
    int Code = kNoMessageCode;  // the catalogue's message code
    bool Plain = false;  // ShowMessage rather than MessageBox
    int SleepsBefore = 0;
};

// An application facade for tests: records every box and answers it with OK, can play a nested
// event inside a box or inside event processing, and counts sleeps instead of sleeping.
// Installs itself as the current application for its lifetime.
class ScriptedApplication : public TApplication {
public:
    using Hook = std::function<void()>;

    ScriptedApplication();
    ~ScriptedApplication() override;

    void ProcessMessages() override;
    using TApplication::MessageBox;
    int MessageBox(const std::string& text, const std::string& caption, int flags, int code) override;
    void ShowMessage(const std::string& text) override;
    void Sleep(unsigned milliseconds) override;

    // Runs `hook` inside the n-th box from now (1 = the next one) while it is shown.
    void InsideBox(int nth, Hook hook);
    // Runs `hook` inside the n-th event processing from now (1 = the next one).
    void InsideProcessMessages(int nth, Hook hook);
    // Runs `hook` inside every box (after any scripted one) or every event processing, for
    // randomized drivers.
    void InsideEveryBox(Hook hook) { every_box_ = std::move(hook); }
    void InsideEveryProcessMessages(Hook hook) { every_process_ = std::move(hook); }

    const std::vector<ShownBox>& Boxes() const { return boxes_; }
    // The first line of every box shown so far, to name boxes in expectations.
    std::vector<std::string> BoxOpenings() const;
    int Sleeps() const { return sleeps_; }
    int ProcessMessagesCalls() const { return process_calls_; }
    int BoxDepth() const { return box_depth_; }
    void Clear();

private:
    struct Pending {
        int At;
        Hook Run;
    };
    static void RunDue(std::vector<Pending>& pending, int count);

    TApplication* previous_ = nullptr;
    std::vector<ShownBox> boxes_;
    std::vector<Pending> box_hooks_;
    std::vector<Pending> process_hooks_;
    Hook every_box_;
    Hook every_process_;
    int sleeps_ = 0;
    int process_calls_ = 0;
    int box_depth_ = 0;
};

}  // namespace zoda::testing
