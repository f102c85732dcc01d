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

// What the driver says of a call of one name through its optional LastCallOutcome.
struct CallOutcome {
    std::int32_t Code = QLIB_CALL_DONE;  // QLIB_CALL_DONE, _REFUSED or _UNCERTAIN
    std::string Reason;
};

// One question of the driver's optional queries (HandleLost, HandleDirection, LastCallOutcome),
// which are no calls on a card and so are kept apart from Calls().
struct DriverQuery {
    std::string Name;          // "HandleLost", "HandleDirection", "LastCallOutcome"
    std::int32_t Handle = 0;   // 0 for LastCallOutcome
    bool HandleOpen = false;   // whether the handle was open when asked
    bool operator==(const DriverQuery&) const = default;
};
std::ostream& operator<<(std::ostream& out, const DriverQuery& query);

// A driver that records every call and answers from a script: per card a queue of open results
// (the last one repeats; 0 = the card does not answer) and per handle a read result. A hook can
// run inside any call, to play a host that processes events there. It also checks the calling
// order: calls on a handle it never gave out, or whose close has begun (a call made from inside
// that close, a second close), are counted as misuse.
// Like the maker's library it cannot tell a lost card, a call's outcome or a card's direction
// until a test scripts one of these answers: from then on its table offers that query.
class FakeDriver {
public:
    FakeDriver();
    const TQLibDriver& Driver() const { return driver_; }

    // Card `card_no` (0..7) answers the next opens with these handles in turn.
    void ScriptOpen(int card_no, std::vector<std::int32_t> handles);
    void SetReadResult(std::int32_t handle, std::uint32_t value) { reads_[handle] = value; }
    // Runs inside the next call of that name (once), before it answers.
    void OnNextCall(const std::string& name, std::function<void()> hook);
    // Every later call named `name` ("QAPIExtWriteDO32", ...) ends with `outcome`, which
    // LastCallOutcome tells until the next call ends; calls of other names end done.
    void SetOutcome(const std::string& name, CallOutcome outcome);
    // HandleDirection answers `direction` (0, 7, or -1: not known) for `handle`, -1 for others.
    void SetHandleDirection(std::int32_t handle, std::int32_t direction);
    // HandleWord says the card behind `handle` holds `word`; it knows no word of other handles.
    void SetHandleWord(std::int32_t handle, std::uint32_t word);
    // HandleLost answers `lost` for `handle`, false for others.
    void SetHandleLost(std::int32_t handle, bool lost);

    // Runs inside every call, after any hook of OnNextCall, with the call's name; for
    // randomized drivers. An empty hook ends it.
    void OnEveryCall(std::function<void(const std::string& name)> hook) { every_call_ = std::move(hook); }

    const std::vector<DriverCall>& Calls() const { return calls_; }
    std::vector<DriverCall> CallsNamed(const std::string& name) const;
    // Forgets the calls and the queries so far.
    void ClearCalls() {
        calls_.clear();
        queries_.clear();
    }
    // Handles given out and not yet closed, and calls made on a handle that was not open.
    const std::vector<std::int32_t>& OpenHandles() const { return open_handles_; }
    int Misuses() const { return misuses_; }
    // Every query asked, in order.
    const std::vector<DriverQuery>& Queries() const { return queries_; }

    // The five calls, as the controller makes them through Driver().
    std::int32_t OpenCard(std::int32_t type, std::int32_t card_no);
    void CloseCard(std::int32_t handle);
    void Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2);
    std::uint32_t ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode);
    void WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode);
    // The three queries, offered through Driver() once scripted.
    bool HandleLost(std::int32_t handle);
    std::int32_t LastCallOutcome(char* reason, std::int32_t size);
    std::int32_t HandleDirection(std::int32_t handle);
    bool HandleWord(std::int32_t handle, std::uint32_t* word);

private:
    void Record(const std::string& name, std::vector<std::int32_t> args);
    void RunHook(const std::string& name);
    bool IsOpen(std::int32_t handle) const;
    void Use(std::int32_t handle);
    void Ask(const std::string& name, std::int32_t handle);

    TQLibDriver driver_{};
    // The full table; driver_ takes each query from it once a test scripts its answers.
    TQLibDriver offered_{};
    std::map<int, std::deque<std::int32_t>> open_script_;
    std::map<std::int32_t, std::uint32_t> reads_;
    std::multimap<std::string, std::function<void()>> hooks_;
    std::function<void(const std::string&)> every_call_;
    std::vector<DriverCall> calls_;
    std::vector<std::int32_t> open_handles_;
    int misuses_ = 0;
    std::map<std::string, CallOutcome> outcomes_;
    CallOutcome last_outcome_;
    std::map<std::int32_t, std::int32_t> directions_;
    std::map<std::int32_t, std::uint32_t> words_;
    std::map<std::int32_t, bool> lost_;
    std::vector<DriverQuery> queries_;
};

}  // namespace zoda::testing
