#pragma once

#include <cstdint>
#include <string>

namespace zoda {

// Message box flags and results, with the values the components pass and expect.
inline constexpr int MB_OK = 0x00;
inline constexpr int MB_ICONERROR = 0x10;
inline constexpr int MB_ICONINFORMATION = 0x40;
inline constexpr int IDOK = 1;
// The message code of a box that does not come from a component's message catalogue.
inline constexpr int kNoMessageCode = 0;

// The components' whole view of their host: event processing, modal boxes and waiting.
// One implementation drives Qt; tests install a scripted one that answers the boxes.
class TApplication {
public:
    TApplication() = default;
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;
    virtual ~TApplication() = default;

    // Handles every pending window event, then returns; may run handlers re-entrantly.
    virtual void ProcessMessages() = 0;
    // Shows a modal box and returns the button that closed it. Texts break lines with LF CR
    // or CR LF; the implementation decides how to show them. `code` is the message code of the
    // component's catalogue that the box shows (the controller's 1..11), or kNoMessageCode, so a
    // host can tell messages apart without reading their texts.
    virtual int MessageBox(const std::string& text, const std::string& caption, int flags, int code) = 0;
    int MessageBox(const std::string& text, const std::string& caption, int flags) {
        return MessageBox(text, caption, flags, kNoMessageCode);
    }
    // The plain notice: the application title as caption, no icon, an OK button.
    virtual void ShowMessage(const std::string& text) = 0;
    // Blocks the calling thread for about `milliseconds`; see PreciseSleep.
    virtual void Sleep(unsigned milliseconds);

    const std::string& Title() const { return title_; }
    virtual void SetTitle(const std::string& title) { title_ = title; }

private:
    std::string title_;
};

// The application the components report to. Never null: without an installed one, a console
// application answers (boxes go to stderr and return IDOK, event processing does nothing).
TApplication& Application();
// Installs `application` (nullptr restores the console one) and returns the one it replaces.
TApplication* SetApplication(TApplication* application);

// Sleeps through the current application, so a scripted host can count the waits.
void Sleep(unsigned milliseconds);

// A sleep that keeps its period: successive calls made less than a period apart wake on a
// shared time grid, so a loop of Sleep(1) plus short work runs at 1 ms per iteration instead
// of drifting by the scheduler's wake-up latency each time.
void PreciseSleep(unsigned milliseconds);

// PreciseSleep's rule, on monotonic nanoseconds: where a sleep of `period` that begins at `now`
// ends, given where the thread's previous one ended (0 when there was none). The grid goes on
// while the caller is late by less than one period; otherwise a new grid starts at `now`.
std::int64_t NextSleepDeadline(std::int64_t last_deadline, std::int64_t now, std::int64_t period);

}  // namespace zoda
