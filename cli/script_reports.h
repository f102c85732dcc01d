#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/reporter.h"

// The reports of a script's steps: plain lines, JSON events, TAP and JUnit.
namespace zoda::cli {

// What one step of a script did, as the script reports see it.
struct TStepResult {
    std::uint64_t Line = 0;
    std::string Action;   // "expect"
    std::string Text;     // the step as canonical text: "expect 0x00AA55 mask 0x0000FF"
    bool Check = false;   // expect, wait, linetest: a test case
    bool Passed = true;
    std::string Message;  // why it failed
    double Seconds = 0;   // how long it took (a wait: until it matched or gave up)
    int Card = 1;
    std::optional<std::uint32_t> Word;   // the word read (read, get, expect, the last of a wait)
    std::optional<int> LineValue;        // get, and an expect after it: the line's value
};

// Receives the steps of a script as they run: plain output, JSON events, TAP, JUnit.
class TScriptReport {
public:
    // As the count of checks: not known before the end (a prompt).
    static constexpr std::uint64_t kChecksUnknown = ~std::uint64_t{0};

    virtual ~TScriptReport() = default;
    // Before the first step: the script's name and how many checks the whole script has.
    virtual void Begin(const std::string& /*script*/, std::uint64_t /*checks*/) {}
    virtual void Step(const TStepResult& result) = 0;
    // Whether the report shows the step's text (formatting it costs time on a long script).
    virtual bool WantsText() const { return true; }
    // Whether the report shows how long a step took (two clock reads a step).
    virtual bool WantsTimes() const { return true; }
    // After the last step: the exit status; the line of the step that stopped the script, 0 when
    // it ran to its end; how many checks did not run.
    virtual void End(int /*status*/, std::uint64_t /*stopped_at*/, std::uint64_t /*not_run*/) {}
    // False once a result could not be written; the write error is then said on `errors`, once
    // however often this is asked.
    virtual bool Good(std::ostream& /*errors*/) { return true; }
};

// Plain lines on standard output: the word of a read, 0 or 1 for a get.
class TPlainScriptReport final : public TScriptReport {
public:
    explicit TPlainScriptReport(TReporter& report) : report_(report) {}
    void Step(const TStepResult& result) override;
    bool WantsText() const override { return false; }
    bool WantsTimes() const override { return false; }
    bool Good(std::ostream& errors) override;

private:
    TReporter& report_;
};

// One JSON object a line for every step, and one at the end.
class TJsonScriptReport final : public TScriptReport {
public:
    explicit TJsonScriptReport(std::ostream& out) : out_(out) {}
    void Begin(const std::string& script, std::uint64_t checks) override;
    void Step(const TStepResult& result) override;
    void End(int status, std::uint64_t stopped_at, std::uint64_t not_run) override;
    bool Good(std::ostream& errors) override;

private:
    std::ostream& out_;
    std::string script_;
};

// The Test Anything Protocol (version 13) on standard output: the plan first (known from the
// check pass), a test point per check with a YAML block on failure, other steps as comments.
// Checks a stopped script did not run are "not ok" with "not run". Without a count of checks (a
// prompt) the plan comes last.
class TTapReport final : public TScriptReport {
public:
    explicit TTapReport(std::ostream& out) : out_(out) {}
    void Begin(const std::string& script, std::uint64_t checks) override;
    void Step(const TStepResult& result) override;
    void End(int status, std::uint64_t stopped_at, std::uint64_t not_run) override;
    bool Good(std::ostream& errors) override;
    // A script that cannot run at all: "Bail out!" with the reason, so a TAP reader fails it.
    void BailOut(const std::string& reason);

private:
    std::ostream& out_;
    std::string script_;
    std::uint64_t number_ = 0;
    bool plan_at_end_ = false;
};

// A JUnit XML file (the Ant/Jenkins format): one test case per check, with its line, words and
// time. The cases are spooled to an unlinked temporary file as they come, so memory stays flat,
// and the file is written at the end, when the counts of the suite are known.
class TJUnitReport final : public TScriptReport {
public:
    // Opens `path` for writing; `reason` says why when it cannot (then Opened() is false).
    explicit TJUnitReport(std::string path);
    ~TJUnitReport() override;
    TJUnitReport(const TJUnitReport&) = delete;
    TJUnitReport& operator=(const TJUnitReport&) = delete;
    bool Opened(std::string& reason) const;

    void Begin(const std::string& script, std::uint64_t checks) override;
    void Step(const TStepResult& result) override;
    void End(int status, std::uint64_t stopped_at, std::uint64_t not_run) override;
    bool Good(std::ostream& errors) override;

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::FILE* cases_ = nullptr;
    std::string script_;
    std::string error_;
    bool error_said_ = false;
    std::uint64_t tests_ = 0, failures_ = 0, errors_ = 0, skipped_ = 0;
    std::chrono::steady_clock::time_point begun_{};
    std::string started_;
};

// Hands every call to each of its reports.
class TScriptReports final : public TScriptReport {
public:
    void Add(std::unique_ptr<TScriptReport> report) { reports_.push_back(std::move(report)); }
    void Begin(const std::string& script, std::uint64_t checks) override;
    void Step(const TStepResult& result) override;
    void End(int status, std::uint64_t stopped_at, std::uint64_t not_run) override;
    bool Good(std::ostream& errors) override;
    bool WantsText() const override;
    bool WantsTimes() const override;

private:
    std::vector<std::unique_ptr<TScriptReport>> reports_;
};

// `text` as XML character data or attribute value; bytes XML 1.0 cannot carry become U+FFFD.
std::string XmlEscaped(const std::string& text);

}  // namespace zoda::cli
