#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "controller/qlib.h"

namespace zoda::testing {

// One driver call as the controller made it.
struct DriverCall {
    std::string Name;                 // "QAPIExtOpenCard", "QAPIExtCloseCard", ...
    std::vector<std::int32_t> Args;   // in call order; data words as their bit pattern
    bool operator==(const DriverCall&) const = default;
};
std::ostream& operator<<(std::ostream& out, const DriverCall& call);

DriverCall OpenCall(std::int32_t card_no);              // QAPIExtOpenCard(92, card_no)
DriverCall CloseCall(std::int32_t handle);
DriverCall DirectionCall(std::int32_t handle, std::int32_t parameter);  // QAPIExtSpecial(h, 154, p, 0)
DriverCall ReadCall(std::int32_t handle);
DriverCall WriteCall(std::int32_t handle, std::uint32_t value);

// A driver that records every call and answers from a script: per card a queue of open results
// (the last one repeats; 0 = the card does not answer) and per handle a read result. A hook can
// run inside any call, to play a host that processes events there. It also checks the calling
// order: calls on a handle it never gave out, or whose close has begun (a call made from inside
// that close, a second close), are counted as misuse.
class FakeDriver {
public:
    FakeDriver();
    const TQLibDriver& Driver() const { return driver_; }

    // Card `card_no` (0..7) answers the next opens with these handles in turn.
    void ScriptOpen(int card_no, std::vector<std::int32_t> handles);
    void SetReadResult(std::int32_t handle, std::uint32_t value) { reads_[handle] = value; }
    // Runs inside the next call of that name (once), before it answers.
    void OnNextCall(const std::string& name, std::function<void()> hook);
    // Runs inside every call, after any hook of OnNextCall, with the call's name; for
    // randomized drivers. An empty hook ends it.
    void OnEveryCall(std::function<void(const std::string& name)> hook) { every_call_ = std::move(hook); }

    const std::vector<DriverCall>& Calls() const { return calls_; }
    std::vector<DriverCall> CallsNamed(const std::string& name) const;
    void ClearCalls() { calls_.clear(); }
    // Handles given out and not yet closed, and calls made on a handle that was not open.
    const std::vector<std::int32_t>& OpenHandles() const { return open_handles_; }
    int Misuses() const { return misuses_; }

    // The five calls, as the controller makes them through Driver().
    std::int32_t OpenCard(std::int32_t type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);

private:
    void Record(const std::string& name, std::vector<std::int32_t> args);
    void RunHook(const std::string& name);
    bool IsOpen(std::int32_t handle) const;
    void Use(std::int32_t handle);

    TQLibDriver driver_{};
    std::map<int, std::deque<std::int32_t>> open_script_;
    std::map<std::int32_t, std::uint32_t> reads_;
    std::multimap<std::string, std::function<void()>> hooks_;
    std::function<void(const std::string&)> every_call_;
    std::vector<DriverCall> calls_;
    std::vector<std::int32_t> open_handles_;
    int misuses_ = 0;
};

}  // namespace zoda::testing
