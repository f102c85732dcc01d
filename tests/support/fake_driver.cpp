/*
 * Stands in for the card driver in tests: the driver table handed out leads back to this object,
 * which logs what it is asked and answers from scripts keyed by card, handle or call name. Open,
 * close, direction, read and write calls pass through Record, which logs the call, runs the hooks
 * and then settles its outcome. Queries about a handle or the last outcome go to a separate log
 * and run no hooks. The list of open handles ties the two together: opening adds to it, closing
 * removes from it, and use of a handle not in it is counted as misuse.
 */
#include "fake_driver.h"

#include <algorithm>
#include <cstring>
#include <ostream>
#include <utility>

#include "controller/driver_adapter.h"

namespace zoda::testing {
std::ostream& operator<<(std::ostream& out, const DriverCall& call) {
    out << call.Name << '(';
    for (std::size_t i = 0; i < call.Args.size(); ++i) out << (i ? ", " : "") << call.Args[i];
    return out << ')';
}

// The outcome query concerns no handle and is logged with handle 0 and not open, so it prints as
// "LastCallOutcome(0, closed)".
std::ostream& operator<<(std::ostream& out, const DriverQuery& query) {
    return out << query.Name << '(' << query.Handle << (query.HandleOpen ? "" : ", closed") << ')';
}

DriverCall OpenCall(std::int32_t card_no) { return {"QAPIExtOpenCard", {QLIB_CARD_TYPE_ZODA_TTL24, card_no}}; }
DriverCall CloseCall(std::int32_t handle) { return {"QAPIExtCloseCard", {handle}}; }
DriverCall DirectionCall(std::int32_t handle, std::int32_t parameter) {
    return {"QAPIExtSpecial", {handle, QLIB_JOB_DIRECTION, parameter, 0}};
}
DriverCall ReadCall(std::int32_t handle) { return {"QAPIExtReadDI32", {handle, 0, 0}}; }
DriverCall WriteCall(std::int32_t handle, std::uint32_t value) {
    // WriteDO32 logs its value through the same cast, so the two compare equal: 0xFFFFFFFF is -1
    // in both.
    return {"QAPIExtWriteDO32", {handle, 0, static_cast<std::int32_t>(value), 0}};
}

// offered_ copies the full table before the optional entries are cleared, so driver_ has to be
// initialised first. Each setter below puts its entry back from that copy, so a test that scripts
// nothing gets a driver without these queries.
FakeDriver::FakeDriver() : driver_(MakeDriverTable(*this)), offered_(driver_) {
    driver_.HandleLost = nullptr;
    driver_.LastCallOutcome = nullptr;
    driver_.HandleDirection = nullptr;
    driver_.HandleWord = nullptr;
}

// The outcome holds for every later call of that name until it is set again; it is not used up by
// one call.
void FakeDriver::SetOutcome(const std::string& name, CallOutcome outcome) {
    outcomes_[name] = std::move(outcome);
    driver_.LastCallOutcome = offered_.LastCallOutcome;
}

void FakeDriver::SetHandleDirection(std::int32_t handle, std::int32_t direction) {
    directions_[handle] = direction;
    driver_.HandleDirection = offered_.HandleDirection;
}

void FakeDriver::SetHandleWord(std::int32_t handle, std::uint32_t word) {
    words_[handle] = word;
    driver_.HandleWord = offered_.HandleWord;
}

void FakeDriver::SetHandleLost(std::int32_t handle, bool lost) {
    lost_[handle] = lost;
    driver_.HandleLost = offered_.HandleLost;
}

void FakeDriver::ScriptOpen(int card_no, std::vector<std::int32_t> handles) {
    open_script_[card_no] = std::deque<std::int32_t>(handles.begin(), handles.end());
}

void FakeDriver::OnNextCall(const std::string& name, std::function<void()> hook) { hooks_.emplace(name, std::move(hook)); }

std::vector<DriverCall> FakeDriver::CallsNamed(const std::string& name) const {
    std::vector<DriverCall> named;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(named), [&](const auto& c) { return c.Name == name; });
    return named;
}

// The outcome is that of the call that ended last, as a driver that notes it when its answer
// comes: a call made inside the hook ends before the one around it.
void FakeDriver::Record(const std::string& name, std::vector<std::int32_t> args) {
    // Logged before the hook runs, so calls made inside the hook stand after this one in the log.
    calls_.push_back({name, std::move(args)});
    RunHook(name);
    // Looked up after the hook, so a hook can still set the outcome of the very call it runs in.
    const auto scripted = outcomes_.find(name);
    last_outcome_ = scripted != outcomes_.end() ? scripted->second : CallOutcome{};
}

void FakeDriver::RunHook(const std::string& name) {
    auto it = hooks_.find(name);
    if (it != hooks_.end()) {
        // Taken out and erased before it runs, so a nested call of the same name does not run it
        // again and the hook may register a successor.
        auto hook = std::move(it->second);
        hooks_.erase(it);
        hook();
    }
    if (every_call_) {
        auto every = every_call_;  // the hook may replace itself
        every(name);
    }
}

bool FakeDriver::IsOpen(std::int32_t handle) const {
    return std::find(open_handles_.begin(), open_handles_.end(), handle) != open_handles_.end();
}

void FakeDriver::Use(std::int32_t handle) {
    // Misuse is only counted; the call still goes ahead and is logged.
    if (!IsOpen(handle)) ++misuses_;
}

void FakeDriver::Ask(const std::string& name, std::int32_t handle) { queries_.push_back({name, handle, IsOpen(handle)}); }

std::int32_t FakeDriver::OpenCard(std::int32_t type, std::int32_t card_no) {
    Record("QAPIExtOpenCard", {type, card_no});
    // Fetched after Record, so a hook may script this very open. A card without a script gets an
    // empty one here and answers 0.
    auto& script = open_script_[card_no];
    std::int32_t handle = script.empty() ? 0 : script.front();
    // The last handle stays and repeats: {5, 0} answers 5 once and then 0 each time.
    if (script.size() > 1) script.pop_front();
    if (handle != 0 && IsOpen(handle)) handle = 0;  // one card, one live handle
    if (handle != 0) open_handles_.push_back(handle);
    return handle;
}

// The handle counts as closed as soon as its close begins, so a call on it from inside the
// hook is misuse too.
void FakeDriver::CloseCard(std::int32_t handle) {
    auto it = std::find(open_handles_.begin(), open_handles_.end(), handle);
    if (it == open_handles_.end()) {
        ++misuses_;
    } else {
        open_handles_.erase(it);
    }
    Record("QAPIExtCloseCard", {handle});
}

void FakeDriver::Special(std::int32_t handle, std::int32_t job, std::int32_t parameter1, std::int32_t parameter2) {
    Use(handle);  // checked as the call begins: a close inside its hook comes after it
    Record("QAPIExtSpecial", {handle, job, parameter1, parameter2});
}

std::uint32_t FakeDriver::ReadDI32(std::int32_t handle, std::int32_t channel, std::int32_t mode) {
    Use(handle);
    Record("QAPIExtReadDI32", {handle, channel, mode});
    auto it = reads_.find(handle);
    return it == reads_.end() ? 0 : it->second;
}

void FakeDriver::WriteDO32(std::int32_t handle, std::int32_t channel, std::uint32_t value, std::int32_t mode) {
    Use(handle);
    Record("QAPIExtWriteDO32", {handle, channel, static_cast<std::int32_t>(value), mode});
}

bool FakeDriver::HandleLost(std::int32_t handle) {
    Ask("HandleLost", handle);
    const auto it = lost_.find(handle);
    return it != lost_.end() && it->second;
}

std::int32_t FakeDriver::LastCallOutcome(char* reason, std::int32_t size) {
    queries_.push_back({"LastCallOutcome", 0, false});
    if (reason != nullptr && size > 0) {
        // One byte is kept for the terminator: with size 4, "refused" arrives as "ref".
        const std::size_t room = static_cast<std::size_t>(size) - 1;
        const std::size_t length = std::min(room, last_outcome_.Reason.size());
        std::memcpy(reason, last_outcome_.Reason.data(), length);
        reason[length] = '\0';
    }
    return last_outcome_.Code;
}

bool FakeDriver::HandleWord(std::int32_t handle, std::uint32_t* word) {
    Ask("HandleWord", handle);
    const auto it = words_.find(handle);
    // A handle without a scripted word leaves the caller's variable untouched.
    if (it == words_.end()) return false;
    *word = it->second;
    return true;
}

std::int32_t FakeDriver::HandleDirection(std::int32_t handle) {
    Ask("HandleDirection", handle);
    const auto it = directions_.find(handle);
    // -1 answers for a handle whose direction was not set.
    return it != directions_.end() ? it->second : -1;
}

}  // namespace zoda::testing
