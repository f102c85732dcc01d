// The facade's ProcessMessages on the event dispatcher the program chooses (the plain one):
// one call handles whatever is pending, whoever made it pending.
#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/qt/qt_application.h"

namespace zoda {
namespace {

class TCountingReceiver final : public QObject {
public:
    bool event(QEvent* e) override {
        // Passing other events on is needed, not just polite: QObject::event is what carries out a
        // queued call, so the QueuedCall row would count nothing without it.
        if (e->type() != QEvent::User) return QObject::event(e);
        ++Handled;
        return true;
    }
    int Handled = 0;
};

struct PendingCase {
    const char* Reason;
    // Makes one thing pending that ends with receiver.Handled incremented.
    std::function<void(TCountingReceiver& receiver)> MakePending;
};

class ProcessMessagesTest : public ::testing::TestWithParam<PendingCase> {
protected:
    // The dispatcher and the platform must be chosen before QApplication is built, because its
    // constructor sets up both. GoogleTest runs this once for the plain test and once more for the
    // parameterized suite.
    static void SetUpTestSuite() {
        PreferPlainEventDispatcher();
        qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps referring to argc and argv for its whole life, so they are static
        // rather than local.
        static int argc = 1;
        static char name[] = "process_messages_test";
        static char* argv[] = {name, nullptr};
        qt_ = std::make_unique<QApplication>(argc, argv);
    }
    // Destroys the application before the next suite builds its own, as Qt allows one at a time.
    static void TearDownTestSuite() { qt_.reset(); }

    static std::unique_ptr<QApplication> qt_;
};
std::unique_ptr<QApplication> ProcessMessagesTest::qt_;

// Guards the other tests: on a different dispatcher they could pass without testing the intended
// one.
TEST_F(ProcessMessagesTest, RunsOnThePlainDispatcher) {
    ASSERT_NE(QAbstractEventDispatcher::instance(), nullptr);
    EXPECT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherUNIX"))
        << QAbstractEventDispatcher::instance()->metaObject()->className();
}

TEST_P(ProcessMessagesTest, OneCallHandlesWhatIsPending) {
    TCountingReceiver receiver;
    GetParam().MakePending(receiver);
    TQtApplication application;
    application.ProcessMessages();
    // Exactly 1, so an event handled twice fails as well as one left pending.
    EXPECT_EQ(receiver.Handled, 1);
}

// Qt takes ownership of a posted event and deletes it after delivery.
void PostHere(TCountingReceiver& receiver) { QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); }

void PostFromAnotherThread(TCountingReceiver& receiver) {
    std::thread poster([&receiver] { QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User)); });
    // Joining makes sure the event is queued before ProcessMessages is called. The receiver still
    // belongs to the main thread and handles it there.
    poster.join();
}

void ExpiredTimer(TCountingReceiver& receiver) {
    auto* timer = new QTimer(&receiver);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, &receiver, [&receiver] { ++receiver.Handled; });
    timer->start(1);
    // Sleeping runs no event loop, so the 1 ms timer is overdue but has not fired when the test
    // goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void QueuedCall(TCountingReceiver& receiver) {
    // The queued connection is essential: on the same thread a direct call would raise the count
    // before ProcessMessages had run.
    QMetaObject::invokeMethod(&receiver, [&receiver] { ++receiver.Handled; }, Qt::QueuedConnection);
}

INSTANTIATE_TEST_SUITE_P(Pending, ProcessMessagesTest,
                         ::testing::Values(PendingCase{"EventPostedOnTheThread", PostHere},
                                           PendingCase{"EventPostedFromAnotherThread", PostFromAnotherThread},
                                           PendingCase{"TimerThatHasExpired", ExpiredTimer},
                                           PendingCase{"QueuedCall", QueuedCall}),
                         [](const auto& info) { return std::string(info.param.Reason); });

}  // namespace
}  // namespace zoda
