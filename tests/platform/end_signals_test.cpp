// The programs' one signal policy: what the first signal does (pending, the descriptor every
// wait polls, the line about a long call), that an ignored signal stays ignored, the second
// signal's line with the call under way, a crash inside a call, and the slot the calls are
// noted in.
#include "platform/end_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>

namespace zoda {
namespace {

constexpr TSecondSignalText kText{"second (%s)", " inside %s, cards open", " outside any call"};

// "the call <first word>": what the slot holds, told by its first word (0 to 999 999), without
// allocating, as a describer must inside a signal handler.
void DescribeNumber(const TCallUnderWay::TWords& words, char* text, std::size_t size) {
    char described[32] = "the call ";
    char digits[8];
    int count = 0;
    for (std::int32_t value = words[0]; count == 0 || value > 0; value /= 10) digits[count++] = char('0' + value % 10);
    std::size_t at = std::strlen(described);
    while (count > 0) described[at++] = digits[--count];
    described[at] = '\0';
    std::strncpy(text, described, size - 1);
    text[size - 1] = '\0';
}

TCallUnderWay::TWords Words(std::int32_t value) {
    TCallUnderWay::TWords words{};
    words.fill(value);
    return words;
}

bool Readable(int fd) {
    pollfd poll_fd{fd, POLLIN, 0};
    return poll(&poll_fd, 1, 0) == 1 && (poll_fd.revents & POLLIN) != 0;
}

class EndSignals : public ::testing::TestWithParam<int> {};

TEST_P(EndSignals, FirstSignalIsPendingAndMakesTheDescriptorReadable) {
    const int signal_number = GetParam();
    struct sigaction before {};
    sigaction(signal_number, nullptr, &before);
    {
        TEndSignals signals("prog", kText);
        ASSERT_TRUE(signals.Catching());
        EXPECT_EQ(TEndSignals::Pending(), 0);
        ASSERT_GE(TEndSignals::Descriptor(), 3) << "never in a standard stream's place";
        EXPECT_FALSE(Readable(TEndSignals::Descriptor()));
        std::raise(signal_number);
        EXPECT_EQ(TEndSignals::Pending(), signal_number);
        EXPECT_TRUE(Readable(TEndSignals::Descriptor()));
        EXPECT_TRUE(Readable(TEndSignals::Descriptor())) << "it stays readable: every later wait ends at once";
        TEndSignals second("other", kText);
        EXPECT_FALSE(second.Catching()) << "one at a time";
    }
    EXPECT_EQ(TEndSignals::Pending(), 0) << "forgotten with the policy";
    EXPECT_EQ(TEndSignals::Descriptor(), -1);
    struct sigaction after {};
    sigaction(signal_number, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the disposition it replaced is back";
}

// A second signal ends the program at once with 128 + its number, naming the call under way
// as the host's text says; without a call, the host's other text.
TEST_P(EndSignals, SecondSignalEndsAtOnceNamingTheCall) {
    const int signal_number = GetParam();
    const std::string name = TEndSignals::SignalName(signal_number);
    EXPECT_EXIT(
        {
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(42), &DescribeNumber);
            std::raise(SIGTERM);
            std::raise(signal_number);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + signal_number), "^prog: second \\(" + name + "\\) inside the call 42, cards open\n$");
    EXPECT_EXIT(
        {
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(42), &DescribeNumber);
            TEndSignals::CallUnderWay().End();
            std::raise(signal_number);
            std::raise(signal_number);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(128 + signal_number), "^prog: second \\(" + name + "\\) outside any call\n$");
}

INSTANTIATE_TEST_SUITE_P(Platform, EndSignals, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(TEndSignals::SignalName(info.param) + 3); });

// nohup, or a shell's background job: a signal ignored at the start is not the program's to end on.
TEST(EndSignalsIgnored, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction before {};
    sigaction(SIGHUP, &ignore, &before);
    {
        TEndSignals signals("prog", kText);
        std::raise(SIGHUP);
        EXPECT_EQ(TEndSignals::Pending(), 0);
        EXPECT_FALSE(Readable(TEndSignals::Descriptor()));
        std::raise(SIGTERM);
        EXPECT_EQ(TEndSignals::Pending(), SIGTERM) << "the others are caught";
    }
    struct sigaction after {};
    sigaction(SIGHUP, &before, &after);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
}

// A first signal says that the program waits only for a call that has run a while: a call
// that has just begun returns before anybody would read the line.
TEST(EndSignalsFirst, SaysItWaitsForACallThatRunsLong) {
    for (const bool long_call : {false, true}) {
        TEndSignals signals("prog", kText);
        TEndSignals::CallUnderWay().Begin(Words(7), &DescribeNumber);
        if (long_call) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(TEndSignals::kLongCallNanos + 20'000'000));
        }
        ::testing::internal::CaptureStderr();
        std::raise(SIGINT);
        const std::string said = ::testing::internal::GetCapturedStderr();
        TEndSignals::CallUnderWay().End();
        EXPECT_EQ(said, long_call ? "prog: waiting for the call 7 to return before the cards are closed; a second "
                                    "signal ends the program at once\n"
                                  : "")
            << (long_call ? "long" : "short");
    }
}

// A crash inside a call names the call, then the program dies of the same signal; without a
// call under way it dies as it would have, saying nothing.
class EndSignalsCrash : public ::testing::TestWithParam<int> {};

// AddressSanitizer and ThreadSanitizer catch the crash signals themselves: the call is named all
// the same, then their report ends the program with their own status, so what these tests check
// of the way out holds in the plain builds only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitizersTakeTheCrash = true;
#else
constexpr bool kSanitizersTakeTheCrash = false;
#endif

// The crash a test asks for leaves no core file behind.
void NoCoreFile() {
    const rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
}

TEST_P(EndSignalsCrash, NamesTheCallAndDiesOfTheSameSignal) {
    const int signal_number = GetParam();
    if (kSanitizersTakeTheCrash && signal_number != SIGILL && signal_number != SIGABRT) {
        GTEST_SKIP() << "the sanitizer reports this signal and ends the program itself";
    }
    EXPECT_EXIT(
        {
            NoCoreFile();
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(42), &DescribeNumber);
            std::raise(signal_number);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(signal_number), "^prog: crashed inside the call 42\n$");
    EXPECT_EXIT(
        {
            NoCoreFile();
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(42), &DescribeNumber);
            TEndSignals::CallUnderWay().End();
            std::raise(signal_number);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(signal_number), "^$");
}

INSTANTIATE_TEST_SUITE_P(Platform, EndSignalsCrash, ::testing::Values(SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// Deeper and deeper until the stack runs out (no tail call: the frame is used after it); the
// bound is far beyond any stack, and keeps the compiler from calling the recursion endless.
int Recurse(long depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth > (1L << 40)) return frame[0];
    return Recurse(depth + 1) + frame[0];
}

// A call that overflows the stack still gets its line: the handler has a stack of its own.
TEST(EndSignalsCrashOverflow, AStackOverflowInsideACallNamesIt) {
    if (kSanitizersTakeTheCrash) GTEST_SKIP() << "the sanitizer reports the overflow and ends the program itself";
    EXPECT_EXIT(
        {
            NoCoreFile();
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(9), &DescribeNumber);
            std::_Exit(Recurse(0));
        },
        ::testing::KilledBySignal(SIGSEGV), "prog: crashed inside the call 9\n");
}

// A handler there before (a sanitizer's report) still gets the crash, after the call was named.
TEST(EndSignalsCrashOverflow, TheHandlerThereBeforeGetsTheCrash) {
    EXPECT_EXIT(
        {
            NoCoreFile();
            struct sigaction before {};
            before.sa_handler = [](int) {
                const char said[] = "the handler before\n";
                [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, said, sizeof said - 1);
                _exit(7);
            };
            sigaction(SIGSEGV, &before, nullptr);
            TEndSignals signals("prog", kText);
            TEndSignals::CallUnderWay().Begin(Words(5), &DescribeNumber);
            std::raise(SIGSEGV);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(7), "^prog: crashed inside the call 5\nthe handler before\n$");
}

TEST(EndSignalsCrashOverflow, TheDispositionsComeBack) {
    struct sigaction before {};
    sigaction(SIGSEGV, nullptr, &before);
    {
        TEndSignals signals("prog", kText);
        struct sigaction during {};
        sigaction(SIGSEGV, nullptr, &during);
        EXPECT_NE(during.sa_handler, before.sa_handler);
    }
    struct sigaction after {};
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// A look from another thread never sees a call half written: every word is the same call's.
TEST(CallUnderWay, ALookNeverSeesAHalfWrittenCall) {
    TCallUnderWay slot;
    std::atomic<bool> stop{false};
    std::atomic<std::int32_t> noted{0};
    std::thread noting([&] {
        for (std::int32_t call = 1; !stop; ++call) {
            slot.Begin(Words(call), &DescribeNumber);
            slot.End();
            noted = call;
        }
    });
    int torn = 0;
    int seen = 0;
    // Looks while calls are noted: as many as it takes to meet some, however the threads run.
    for (int look_count = 0; look_count < 100'000 || seen < 100; ++look_count) {
        const TCallUnderWay::TLook look = slot.Look();
        if (look.Call == 0) continue;
        ++seen;
        for (const std::int32_t word : look.Words) torn += word != look.Words[0] ? 1 : 0;
    }
    stop = true;
    noting.join();
    EXPECT_EQ(torn, 0);
    const TCallUnderWay::TLook last = slot.Look();
    EXPECT_FALSE(last.UnderWay) << "ended";
    EXPECT_EQ(last.Words[0], noted.load());
}

// The slot tells whoever watches it once, at the first call, on that call's thread.
TEST(CallUnderWay, TellsOfTheFirstCallOnce) {
    static int told = 0;
    told = 0;
    TCallUnderWay slot;
    slot.OnNextCall([] { ++told; });
    EXPECT_EQ(told, 0);
    slot.Begin(Words(1), &DescribeNumber);
    slot.End();
    slot.Begin(Words(2), &DescribeNumber);
    EXPECT_EQ(told, 1);
    const TCallUnderWay::TLook look = slot.Look();
    EXPECT_TRUE(look.UnderWay);
    char text[32];
    look.Describe(look.Words, text, sizeof text);
    EXPECT_STREQ(text, "the call 2");
}

}  // namespace
}  // namespace zoda
