/*
 * Counts boxes, sleeps and event-processing calls, and runs test hooks when a count is reached.
 * The Inside functions store an absolute count, the current one plus n, and RunDue compares it
 * with the running count as the box or event processing happens.
 */
#include "scripted_application.h"

namespace zoda::testing {

ScriptedApplication::ScriptedApplication() : previous_(SetApplication(this)) {}

ScriptedApplication::~ScriptedApplication() { SetApplication(previous_); }

void ScriptedApplication::RunDue(std::vector<Pending>& pending, int count) {
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].At != count) continue;
        // The hook leaves the list before it runs, since it may add hooks or show a box that
        // enters RunDue again on the same vector.
        Hook run = std::move(pending[i].Run);
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        run();
        return;
    }
}

void ScriptedApplication::ProcessMessages() {
    ++process_calls_;
    RunDue(process_hooks_, process_calls_);
    if (every_process_) every_process_();
}

int ScriptedApplication::MessageBox(const std::string& text, const std::string& caption, int flags, int code) {
    boxes_.push_back({text, caption, flags, code, false, sleeps_});
    const int number = static_cast<int>(boxes_.size());
    ++box_depth_;
    RunDue(box_hooks_, number);
    if (every_box_) every_box_();
    --box_depth_;
    return IDOK;
}

void ScriptedApplication::ShowMessage(const std::string& text) {
    boxes_.push_back({text, Title(), 0, kNoMessageCode, true, sleeps_});
    const int number = static_cast<int>(boxes_.size());
    ++box_depth_;
    RunDue(box_hooks_, number);
    --box_depth_;
}

void ScriptedApplication::Sleep(unsigned) { ++sleeps_; }

void ScriptedApplication::InsideBox(int nth, Hook hook) {
    box_hooks_.push_back({static_cast<int>(boxes_.size()) + nth, std::move(hook)});
}

void ScriptedApplication::InsideProcessMessages(int nth, Hook hook) {
    process_hooks_.push_back({process_calls_ + nth, std::move(hook)});
}

std::vector<std::string> ScriptedApplication::BoxOpenings() const {
    std::vector<std::string> openings;
    for (const auto& box : boxes_) openings.push_back(box.Text.substr(0, box.Text.find('\n')));
    return openings;
}

void ScriptedApplication::Clear() {
    // Pending hooks keep their absolute counts: with two boxes shown, InsideBox(1) stores 3, so
    // after a Clear it waits for the third new box.
    boxes_.clear();
    sleeps_ = 0;
}

}  // namespace zoda::testing
