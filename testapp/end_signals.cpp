#include "testapp/end_signals.h"

#include <QSocketNotifier>

namespace zoda {
namespace {

// What the window says when a second signal ends it.
constexpr TSecondSignalText kSecondSignal{
    "a second signal: ending at once",
    " while %s had not returned; cards may stay open",
    ", cards may stay open",
};

}  // namespace

TEndSignalsOnQt::TEndSignalsOnQt(const std::string& program, std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), signals_(program, kSecondSignal), on_signal_(std::move(on_signal)) {
    if (!signals_.Catching()) return;
    notifier_ = new QSocketNotifier(TEndSignals::Descriptor(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TEndSignalsOnQt::EndRequested);
}

TEndSignalsOnQt::~TEndSignalsOnQt() {
    // Before the descriptor it watches goes with the policy.
    delete notifier_;
}

void TEndSignalsOnQt::EndRequested() {
    // The descriptor stays readable (the request stands): once told is enough.
    notifier_->setEnabled(false);
    if (on_signal_) on_signal_(TEndSignals::Pending());
}

}  // namespace zoda
