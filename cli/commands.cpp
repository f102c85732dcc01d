#include "cli/commands.h"

#include <algorithm>
#include <chrono>
#include <csignal>

#include "cli/exit_status.h"

namespace zoda::cli {
namespace {

using Clock = std::chrono::steady_clock;

// The exit status of a command that did its work: a signal caught meanwhile still ends the
// program as that signal would have.
int DoneUnlessSignalled() {
    const int signal_number = TConsoleApplication::PendingSignal();
    return signal_number != 0 ? SignalStatus(signal_number) : kDone;
}

}  // namespace

int ListCards(TCommandContext& context) {
    const std::vector<int> cards = context.Session.SweepCards();
    for (int card : cards) context.Report.Card(card);
    if (cards.empty()) {
        context.Errors << "vantrel: no card answered\n";
        return kFailed;
    }
    return DoneUnlessSignalled();
}

int ReadCard(TCommandContext& context, int card, std::optional<TQUSBcommand> direction) {
    if (!context.Session.OpenCard(card)) return kFailed;
    TVantrel& controller = *context.Session.Controller();
    if (direction) controller.SetUSBPortCMD(*direction);
    context.Report.Word(card, controller.USBportRead());
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int WriteCard(TCommandContext& context, int card, std::uint32_t word) {
    if (!context.Session.OpenCard(card)) return kFailed;
    TVantrel& controller = *context.Session.Controller();
    controller.SetUSBPortCMD(TQUSBcommand::output);
    controller.USBportWrite(word);
    context.Report.Written(card, word);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int SetDirection(TCommandContext& context, int card, TQUSBcommand direction) {
    if (!context.Session.OpenCard(card)) return kFailed;
    context.Session.Controller()->SetUSBPortCMD(direction);
    context.Report.Direction(card, direction);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

int SelfTest(TCommandContext& context, int card) {
    if (!context.Session.OpenCard(card)) return kFailed;
    // The test's wait processes events; a termination signal there abandons the session,
    // which closes the card and lets the test return at once.
    context.Session.Controller()->SetUSBportTest(true);
    if (context.Session.Abandoned()) return SignalStatus(TConsoleApplication::PendingSignal());
    context.Report.SelfTest(card);
    context.Session.CloseCard();
    return DoneUnlessSignalled();
}

}  // namespace zoda::cli
