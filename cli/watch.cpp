#include "cli/watch.h"

#include <time.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/exit_status.h"
#include "cli/output.h"
#include "cli/words.h"
#include "platform/console/console_application.h"
#include "platform/version.h"

namespace zoda::cli {
namespace {

std::int64_t WallMicros() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

// The changed bits a watch reports of a change from `last` to `word`.
std::uint32_t Reported(const TWatchOptions& options, std::uint32_t last, std::uint32_t word) {
    // With last 0x05, word 0x06 and both lines watched, changed is 0x03. Rising keeps 0x02, the
    // bit now high; Falling keeps 0x01, the bit now low.
    const std::uint32_t changed = (last ^ word) & options.Lines;
    switch (options.Edge) {
        case TWatchEdge::Both:
            return changed;
        case TWatchEdge::Rising:
            return changed & word;
        case TWatchEdge::Falling:
            return changed & ~word;
    }
    return changed;
}

// Reads both clocks once, at construction. Elapsed time comes from the monotonic clock alone, and
// an absolute time is the wall-clock start plus that elapsed time, so setting the system clock
// during a watch neither reorders nor stretches the times.
class TWatchClock {
public:
    TWatchClock(TWatchTime kind) : kind_(kind), start_(TConsoleApplication::MonotonicNanos()), wall_(WallMicros()) {}
    long long Start() const { return start_; }
    // `now` must not lie before the start: a negative difference would turn into a huge unsigned
    // number.
    std::uint64_t Micros(long long now) const { return static_cast<std::uint64_t>((now - start_) / 1000); }
    std::string Text(long long now) const {
        if (kind_ == TWatchTime::Absolute) return IsoTime(wall_ + static_cast<std::int64_t>(Micros(now)));
        // From the same microseconds a recording stores, so the printout and the file agree.
        const std::uint64_t micros = Micros(now);
        char text[32];
        // The fraction is padded to six digits: 1000042 microseconds give 1.000042, where an
        // unpadded 42 would read as 0.42 of a second.
        std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(micros / 1'000'000),
                      static_cast<unsigned long long>(micros % 1'000'000));
        return text;
    }
    std::string StartDate() const { return IsoTime(wall_); }

private:
    TWatchTime kind_;
    long long start_;
    std::int64_t wall_;
};

std::vector<int> Bits(std::uint32_t mask) {
    std::vector<int> bits;
    for (int bit = 0; bit < kLineCount; ++bit) {
        if ((mask >> bit) & 1u) bits.push_back(bit);
    }
    return bits;
}

// A line of the watch on standard output:
//   0.000000 0x000000 start
//   1.250113 0x000014 changed 0x000014 (+2 +4)
// or as one JSON object, the time a number of seconds (relative) or an ISO 8601 text.
void WatchLine(std::ostream& out, bool json, int card, TWatchTime kind, const std::string& time, std::uint32_t word,
               std::optional<std::uint32_t> changed) {
    if (json) {
        nlohmann::ordered_json line{{"card", card}};
        if (kind == TWatchTime::Absolute) {
            line["time"] = time;
        } else {
            line["time"] = std::stod(time);
        }
        line["word"] = FormatWord6(word);
        line["value"] = word;
        if (!changed) {
            line["start"] = true;
        } else {
            std::vector<int> rose;
            std::vector<int> fell;
            for (int bit : Bits(*changed)) ((word >> bit) & 1u ? rose : fell).push_back(bit);
            line["changed"] = FormatWord6(*changed);
            line["rose"] = rose;
            line["fell"] = fell;
        }
        out << line.dump() << '\n';
        return;
    }
    out << time << ' ' << FormatWord6(word);
    if (!changed) {
        out << " start\n";
        return;
    }
    out << " changed " << FormatWord6(*changed) << " (";
    const char* separator = "";
    for (int bit : Bits(*changed & word)) {
        out << separator << '+' << bit;
        separator = " ";
    }
    for (int bit : Bits(*changed & ~word)) {
        out << separator << '-' << bit;
        separator = " ";
    }
    out << ")\n";
}

// Whether the polls keep to the interval asked for, said on stderr once when a poll takes longer
// than the interval (a slow card library: the changes are then sampled at another rate than
// asked) and again only when that changes, so a slow library does not fill the log.
class TPollPace {
public:
    TPollPace(std::ostream& errors, int card, long long interval) : errors_(errors), card_(card), interval_(interval) {}

    void Took(long long nanos) {
        const bool behind = nanos > interval_;
        if (behind == behind_) return;
        behind_ = behind;
        const long long interval_ms = interval_ / 1'000'000;
        if (behind) {
            // The grid goes on at whole intervals, so a poll of this length samples this often.
            const long long sampled_ms = (nanos / interval_ + 1) * interval_ms;
            errors_ << "vantrel: watch of card " << card_ << " falls behind its interval of " << interval_ms
                    << " ms: a poll took " << (nanos + 500'000) / 1'000'000
                    << " ms (a slow card library), so the inputs are sampled about every " << sampled_ms << " ms\n";
        } else {
            errors_ << "vantrel: watch of card " << card_ << " keeps its interval of " << interval_ms << " ms again\n";
        }
        errors_.flush();
    }

private:
    std::ostream& errors_;
    int card_;
    long long interval_;
    bool behind_ = false;
};

}  // namespace

std::string IsoTime(std::int64_t micros) {
    const time_t seconds = static_cast<time_t>(micros / 1'000'000);
    tm parts{};
    gmtime_r(&seconds, &parts);
    char text[96];
    // tm counts years from 1900 and months from 0, hence the two additions. `micros` has to be
    // zero or more, since a negative remainder would spoil the fraction.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(micros % 1'000'000));
    return text;
}

int Watch(TCommandContext& context, const TWatchOptions& options) {
    std::unique_ptr<std::ofstream> file;
    if (options.OutputFile) {
        file = std::make_unique<std::ofstream>(*options.OutputFile, std::ios::trunc);
        if (!*file) {
            context.Errors << "vantrel: cannot write " << *options.OutputFile << ": " << std::strerror(errno) << '\n';
            return kUsage;
        }
    }
    const int card = options.Card;
    if (!context.Session.OpenCard(card, options.Direction, "watch")) {
        context.Session.CloseCard(card);
        return kFailed;
    }
    // The word read, but only if the card was still there to read it (and the session was not
    // abandoned by a signal meanwhile).
    const auto read = [&](std::uint32_t& word) {
        TVantrel* controller = context.Session.Controller();
        return controller != nullptr && context.Session.Succeeded(controller->ReadCard(card, word), card, "watch");
    };
    const TWatchClock clock(options.Time);
    const long long interval = static_cast<long long>(options.IntervalMs) * 1'000'000;
    const long long end =
        options.DurationSeconds ? clock.Start() + static_cast<long long>(*options.DurationSeconds * 1e9) : -1;
    std::unique_ptr<TRecording> recording;
    if (file) {
        recording = std::make_unique<TRecording>(*file, options.Format, options.Card, options.Lines, clock.StartDate(),
                                                 std::string("vantrel ") + kVersion);
    }

    int status = kDone;
    std::uint32_t last = 0;
    if (!read(last)) {
        context.Session.CloseCard(card);
        return kFailed;
    }
    const auto written = [&]() {
        if (recording && !recording->Good()) {
            context.Errors << "vantrel: write error: " << *options.OutputFile << ": " << std::strerror(errno) << '\n';
            status = kFailed;
            return false;
        }
        if (FlushedWell(context.Out)) return true;
        // A reader that went away (`| head`) is how a watch is often ended; anything else is
        // a result lost.
        if (WriteErrno(context.Out) == EPIPE) {
            status = SignalStatus(SIGPIPE);
        } else {
            context.Errors << "vantrel: " << WriteErrorText(context.Out) << '\n';
            status = kFailed;
        }
        return false;
    };
    {
        const std::string time = clock.Text(clock.Start());
        WatchLine(context.Out, context.Json, options.Card, options.Time, time, last, std::nullopt);
        if (recording) recording->Start(time, last);
    }
    std::uint32_t changes = 0;
    long long next = clock.Start() + interval;
    TPollPace pace(context.Errors, card, interval);
    bool running = written();
    while (running) {
        const long long wake = end >= 0 ? std::min(next, end) : next;
        if (!context.Application.WaitUntilUnlessSignalled(wake)) break;
        const long long now = TConsoleApplication::MonotonicNanos();
        if (end >= 0 && now >= end) break;
        std::uint32_t word = 0;
        if (!read(word)) {
            status = kFailed;
            break;
        }
        const long long polled = TConsoleApplication::MonotonicNanos();
        pace.Took(polled - now);
        if (word != last) {
            const std::uint32_t reported = Reported(options, last, word);
            const std::string time = clock.Text(now);
            if (reported != 0) WatchLine(context.Out, context.Json, options.Card, options.Time, time, word, reported);
            if (recording) recording->Change(clock.Micros(now), time, word, word ^ last, reported);
            last = word;
            if (reported != 0 || recording) running = written();
            if (reported != 0 && options.Count && ++changes >= *options.Count) break;
        }
        // On the grid: a late wake-up (a loaded machine) or a slow poll skips the polls it missed.
        next += interval;
        if (next <= polled) next += ((polled - next) / interval + 1) * interval;
    }
    if (recording) {
        recording->Finish(clock.Micros(TConsoleApplication::MonotonicNanos()));
        if (status == kDone && !recording->Good()) {
            context.Errors << "vantrel: write error: " << *options.OutputFile << ": " << std::strerror(errno) << '\n';
            status = kFailed;
        }
    }
    context.Session.CloseCard(card);
    return status;
}

}  // namespace zoda::cli
