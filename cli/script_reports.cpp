/*
 * Writes the results of a script's steps as plain lines, JSON events, TAP or a JUnit XML file.
 * Begin comes first, then Step for each result, then End, and TScriptReports passes these calls to
 * the reports it owns in the order they were added. The stream reports write as the steps come;
 * the JUnit report spools its test cases and puts them behind the suite's totals in End. Write
 * failures do not throw here: Good tells of them when it is asked.
 */
#include "cli/script_reports.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/output.h"
#include "cli/script_input.h"
#include "cli/script_syntax.h"
#include "cli/words.h"

namespace zoda::cli {
namespace {

// For example, 0.0123456 with 3 places gives "0.012".
std::string Fixed(double value, int places) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", places, value);
    return text;
}

// A string as YAML (and JSON) double-quoted scalar.
std::string YamlQuoted(const std::string& text) { return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    // The text carries no zone suffix; "2024-05-01T12:00:00" is to be read as UTC.
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

// A JUnit class name, which readers split at dots into package and class: "vantrel." and the
// script's file name with its dots as underscores ("vantrel.bench_vt").
std::string ClassName(const std::string& script) {
    // Takes what follows the last slash, or the whole name without one: "lab/bench.vt" has its
    // slash at 3, so the text from 4 on, "bench.vt", remains.
    std::string name = script.substr(script.find_last_of('/') == std::string::npos ? 0 : script.find_last_of('/') + 1);
    std::replace(name.begin(), name.end(), '.', '_');
    return "vantrel." + name;
}

std::string HostName() {
    char name[256] = {};
    // The array starts as zeros and its last byte is never offered, so the name is terminated even
    // if gethostname cuts it off.
    if (gethostname(name, sizeof name - 1) != 0) return "localhost";
    return name;
}

}  // namespace

// Walks the text one UTF-8 character at a time. A byte that starts no valid character, or a
// control character other than tab, LF and CR, is replaced alone and the walk goes on with the
// next byte. So "a", byte 0x01, "<" becomes "a", U+FFFD, "&lt;".
std::string XmlEscaped(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        const std::size_t length = Utf8CharLength(text, at);
        if (length == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r')) {
            escaped += "\xEF\xBF\xBD";
            ++at;
            continue;
        }
        switch (c) {
            case '&': escaped += "&amp;"; break;
            case '<': escaped += "&lt;"; break;
            case '>': escaped += "&gt;"; break;
            case '"': escaped += "&quot;"; break;
            case '\'': escaped += "&apos;"; break;
            // Line ends and tabs are written as character references because an XML parser turns
            // the bare characters into spaces inside an attribute value.
            case '\n': escaped += "&#10;"; break;
            case '\r': escaped += "&#13;"; break;
            case '\t': escaped += "&#9;"; break;
            // Copies the whole character, so the bytes of a multi-byte one stay together.
            default: escaped.append(text, at, length);
        }
        at += length;
    }
    return escaped;
}

// Standard output's write errors are said as the host says them, by the one mechanism both use.
bool TPlainScriptReport::Good(std::ostream& errors) { return !SayWriteError(report_.Out(), errors); }

bool TJsonScriptReport::Good(std::ostream& errors) { return !SayWriteError(out_, errors); }

bool TTapReport::Good(std::ostream& errors) { return !SayWriteError(out_, errors); }

void TTapReport::BailOut(const std::string& reason) {
    // Prints the version line itself, as Begin does, so it takes the place of Begin; both together
    // would print that line twice.
    out_ << "TAP version 13\nBail out! " << reason << std::endl;
}

// An expect may carry a word and a line value too, and a get carries both, so the action's name
// decides what is printed. A failed step prints nothing on this stream.
void TPlainScriptReport::Step(const TStepResult& result) {
    // Most steps print nothing here: their words are looked at before the action's name.
    if (!result.Passed || (!result.Word && !result.LineValue)) return;
    const std::string_view action = result.Action;
    if (action == "read" && result.Word) report_.Word(result.Card, *result.Word);
    if (action == "get" && result.LineValue) report_.Out() << *result.LineValue << '\n';
}

void TJsonScriptReport::Begin(const std::string& script, std::uint64_t checks) {
    script_ = script;
    // The count stays null when it is unknown, which a reader can tell from a script with 0
    // checks.
    nlohmann::ordered_json event{{"event", "begin"}, {"script", script}, {"checks", nullptr}};
    if (checks != kChecksUnknown) event["checks"] = checks;
    out_ << event.dump() << '\n';
}

void TJsonScriptReport::Step(const TStepResult& result) {
    // The ordered type keeps the keys in the order written here. "passed" is kept for checks,
    // other steps that succeed are "done". The time is rounded to microseconds: 0.0123456789
    // becomes 12346 / 1e6, that is 0.012346.
    nlohmann::ordered_json event{{"event", "step"},       {"script", script_},         {"line", result.Line},
                                 {"action", result.Action}, {"step", result.Text},      {"card", result.Card},
                                 {"result", result.Passed ? (result.Check ? "passed" : "done") : "failed"},
                                 {"time", std::round(result.Seconds * 1e6) / 1e6}};
    if (result.Word) {
        // The word goes out twice, as formatted text and as a plain number.
        event["word"] = FormatWord6(*result.Word);
        event["value"] = *result.Word;
    }
    if (result.LineValue) event["level"] = *result.LineValue;
    if (!result.Passed) event["message"] = result.Message;
    // Bytes that are not valid UTF-8 are replaced; with the default handler dump would throw on
    // them.
    out_ << event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void TJsonScriptReport::End(int status, std::uint64_t stopped_at, std::uint64_t not_run) {
    nlohmann::ordered_json event{{"event", "end"}, {"script", script_}, {"status", status}, {"not_run", not_run}};
    if (stopped_at != 0) event["stopped_at"] = stopped_at;
    // Steps end in a plain newline, while this last event also flushes the stream.
    out_ << event.dump() << std::endl;
}

void TTapReport::Begin(const std::string& script, std::uint64_t checks) {
    // A '#' in a test point's description would start a directive (SKIP, TODO).
    script_.clear();
    for (char c : script) {
        if (c == '#') script_ += '\\';
        script_ += c;
    }
    out_ << "TAP version 13\n";
    // Without a count the plan has to wait for End, when number_ tells how many test points there
    // were.
    plan_at_end_ = checks == kChecksUnknown;
    if (!plan_at_end_) out_ << "1.." << checks << '\n';
}

// Only checks become numbered test points. Other steps are written as comments, even when they
// fail, because a point outside the plan's count would break the plan.
void TTapReport::Step(const TStepResult& result) {
    const std::string where = script_ + ":" + std::to_string(result.Line);
    if (!result.Check) {
        if (!result.Passed) {
            out_ << "# " << where << ": " << result.Message << '\n';
        } else if (result.Action == "read" && result.Word) {
            out_ << "# " << where << " read " << FormatWord6(*result.Word) << '\n';
        } else if (result.Action == "get" && result.LineValue) {
            out_ << "# " << where << " " << result.Text << ": " << *result.LineValue << '\n';
        }
        return;
    }
    ++number_;
    out_ << (result.Passed ? "ok " : "not ok ") << number_ << " - " << where << " " << result.Text << '\n';
    if (result.Passed) return;
    // The YAML block is indented by two spaces to belong to the test point above it. The message
    // is quoted so that colons, quotes or line breaks in it cannot break the block.
    out_ << "  ---\n  message: " << YamlQuoted(result.Message) << "\n  line: " << result.Line
         << "\n  card: " << result.Card;
    if (result.Word) out_ << "\n  read: " << YamlQuoted(FormatWord6(*result.Word));
    // Seconds become milliseconds: 0.0123456 is written as 12.346.
    out_ << "\n  duration_ms: " << Fixed(result.Seconds * 1e3, 3) << "\n  ...\n";
}

// Fills the plan up with failed points. With a plan of 1..5 and a stop after the third check,
// not_run is 2 and the points 4 and 5 follow.
void TTapReport::End(int, std::uint64_t stopped_at, std::uint64_t not_run) {
    for (std::uint64_t i = 0; i < not_run; ++i) {
        out_ << "not ok " << ++number_ << " - not run: the script stopped at " << script_ << ":" << stopped_at << '\n';
    }
    if (plan_at_end_) out_ << "1.." << number_ << '\n';
    // Pushes out what is still buffered, so that a write error can show in the stream's state.
    out_.flush();
}

TJUnitReport::TJUnitReport(std::string path) : path_(std::move(path)) {
    // Opening with "w" empties an existing file at once, long before End writes the report.
    file_ = std::fopen(path_.c_str(), "w");
    if (!file_) {
        error_ = std::strerror(errno);
        return;
    }
    int error = 0;
    const int fd = OpenUnlinkedTemporary(error);
    if (fd >= 0) cases_ = fdopen(fd, "w+");
    // A nonzero `error` comes from making the temporary file; otherwise fdopen failed and errno
    // has the reason.
    if (!cases_) error_ = std::string("a temporary file: ") + std::strerror(error != 0 ? error : errno);
}

// End sets file_ to null after closing it, so it is not closed twice. Closing cases_ also frees
// the spooled data, as that file has no name.
TJUnitReport::~TJUnitReport() {
    if (cases_) std::fclose(cases_);
    if (file_) std::fclose(file_);
}

// Ask this right after construction: Step and End store their write errors in the same error_.
bool TJUnitReport::Opened(std::string& reason) const {
    reason = error_;
    return error_.empty();
}

bool TJUnitReport::Good(std::ostream& errors) {
    if (error_.empty()) return true;
    // The message is printed once, but the answer stays false, because error_ is never cleared.
    if (!error_said_) errors << "vantrel: write error: " << PrintableText(path_) << ": " << error_ << '\n';
    error_said_ = true;
    return false;
}

// The wall clock gives the suite's timestamp and the steady clock its duration, so setting the
// system time during a run does not distort the latter. The count of checks is not needed, as the
// cases are counted when they are written.
void TJUnitReport::Begin(const std::string& script, std::uint64_t) {
    script_ = script;
    started_ = UtcNow();
    begun_ = std::chrono::steady_clock::now();
}

void TJUnitReport::Step(const TStepResult& result) {
    // Steps that are no checks appear only when they fail. Without a spool file nothing is
    // recorded, and error_ already says why.
    if (!cases_ || (result.Passed && !result.Check)) return;
    ++tests_;
    const std::string where = result.Line != 0 ? script_ + ":" + std::to_string(result.Line) : script_;
    const std::string name = result.Line != 0 ? "line " + std::to_string(result.Line) + ": " + result.Text : result.Text;
    std::string text = "    <testcase name=\"" + XmlEscaped(name) +
                       "\" classname=\"" + XmlEscaped(ClassName(script_)) + "\" time=\"" + Fixed(result.Seconds, 6) + "\"";
    if (result.Passed) {
        text += "/>\n";
    } else {
        // A failed check is a "failure", a failed step of another kind an "error"; each has its
        // own total in the suite.
        const char* kind = result.Check ? "failure" : "error";
        if (result.Check) {
            ++failures_;
        } else {
            ++errors_;
        }
        text += ">\n      <" + std::string(kind) + " message=\"" + XmlEscaped(result.Message) + "\" type=\"" +
                XmlEscaped(result.Action) + "\">" + XmlEscaped(where + ": " + result.Message) + "</" + kind + ">\n";
        if (result.Word) {
            const std::string out = "card " + std::to_string(result.Card) + ", read " + FormatWord6(*result.Word);
            text += "      <system-out>" + XmlEscaped(out) + "</system-out>\n";
        }
        text += "    </testcase>\n";
    }
    // The first error is the one kept; later ones do not replace it.
    if (std::fputs(text.c_str(), cases_) == EOF && error_.empty()) error_ = std::string("a temporary file: ") + std::strerror(errno);
}

void TJUnitReport::End(int status, std::uint64_t stopped_at, std::uint64_t not_run) {
    // A second call ends here too, because the first one has set file_ to null.
    if (!file_ || !cases_) return;
    for (std::uint64_t i = 0; i < not_run; ++i) {
        // Checks that did not run count as tests as well: 3 passed, 1 failed and 2 not run give
        // tests 6, failures 1, skipped 2.
        ++tests_;
        ++skipped_;
        const std::string text = "    <testcase name=\"" + XmlEscaped("check " + std::to_string(tests_) + " (not run)") +
                                 "\" classname=\"" + XmlEscaped(ClassName(script_)) + "\" time=\"0\">\n      <skipped message=\"" +
                                 XmlEscaped("not run: the script stopped at " + script_ + ":" + std::to_string(stopped_at)) +
                                 "\"/>\n    </testcase>\n";
        std::fputs(text.c_str(), cases_);
    }
    // The suite's time is the script's, from its first step to its end.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
    // There is a single suite, so the same totals serve the outer and the inner element. They
    // stand in front of the cases, which is why the cases had to be spooled.
    const std::string counts = " tests=\"" + std::to_string(tests_) + "\" failures=\"" + std::to_string(failures_) +
                               "\" errors=\"" + std::to_string(errors_) + "\" skipped=\"" + std::to_string(skipped_) +
                               "\" time=\"" + Fixed(seconds, 6) + "\"";
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"vantrel\"" + counts + ">\n";
    head += "  <testsuite name=\"" + XmlEscaped(script_) + "\"" + counts + " timestamp=\"" + started_ +
            "\" hostname=\"" + XmlEscaped(HostName()) + "\">\n";
    head += "    <properties>\n      <property name=\"status\" value=\"" + std::to_string(status) + "\"/>\n    </properties>\n";
    bool good = std::fputs(head.c_str(), file_) != EOF;
    // The stream was only written so far; C requires a flush or a repositioning before it may be
    // read. The rewind then goes back to the first case.
    std::fflush(cases_);
    std::rewind(cases_);
    char buffer[64 * 1024];
    // `good` is tested first, so copying stops at the first failed write.
    for (std::size_t got; good && (got = std::fread(buffer, 1, sizeof buffer, cases_)) > 0;) {
        good = std::fwrite(buffer, 1, got, file_) == got;
    }
    good = good && std::fputs("  </testsuite>\n</testsuites>\n", file_) != EOF;
    // The flush stands on the left so that it runs even after an earlier failure.
    good = std::fflush(file_) == 0 && good;
    if (!good && error_.empty()) error_ = std::strerror(errno);
    // Closing can report a write error as well, so its result counts. The stream is gone either
    // way and file_ must not be used again.
    const bool closed = std::fclose(file_) == 0;
    file_ = nullptr;
    if (!closed && error_.empty()) error_ = std::strerror(errno);
}

void TScriptReports::Begin(const std::string& script, std::uint64_t checks) {
    for (auto& report : reports_) report->Begin(script, checks);
}

void TScriptReports::Step(const TStepResult& result) {
    for (auto& report : reports_) report->Step(result);
}

// One report that wants the text is enough to have it formatted for all; with no reports the
// answer is false.
bool TScriptReports::WantsText() const {
    return std::any_of(reports_.begin(), reports_.end(), [](const auto& report) { return report->WantsText(); });
}

bool TScriptReports::WantsTimes() const {
    return std::any_of(reports_.begin(), reports_.end(), [](const auto& report) { return report->WantsTimes(); });
}

void TScriptReports::End(int status, std::uint64_t stopped_at, std::uint64_t not_run) {
    for (auto& report : reports_) report->End(status, stopped_at, not_run);
}

bool TScriptReports::Good(std::ostream& errors) {
    bool good = true;
    // The call stands left of && so that each report is asked and can print its own error; the
    // other way round, the first failure would silence the rest.
    for (const auto& report : reports_) good = report->Good(errors) && good;
    return good;
}

}  // namespace zoda::cli
