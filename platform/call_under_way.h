#pragma once

#include <time.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zoda {

// The one call a program is inside that may never return (a driver call), noted by value on
// every call so that a signal handler, or a watch on another thread, can name it when it has
// to: a few stores and a read of the coarse clock (no system call), and no text is made until
// somebody asks for it. One thread notes calls at a time; any thread and any signal handler
// may look.
//
// The noting side is inline, so that a library which notes its calls (the controller) needs
// nothing linked for it; the slot itself is the end signals' (TEndSignals::CallUnderWay()).
class TCallUnderWay {
public:
    static constexpr std::size_t kWords = 12;
    using TWords = std::array<std::int32_t, kWords>;
    // Writes the text of the call noted as `words` to `text`, cut to `size` and terminated.
    // Must be async-signal-safe: it runs inside signal handlers.
    using TDescribe = void (*)(const TWords& words, char* text, std::size_t size);

    // What a look at the slot found.
    struct TLook {
        bool UnderWay = false;
        std::uint64_t Call = 0;     // tells calls apart: each Begin gives a new number
        long long BeganNanos = 0;   // on CoarseNanos' clock
        TWords Words{};
        TDescribe Describe = nullptr;
    };

    void Begin(const TWords& words, TDescribe describe) noexcept {
        // A sequence lock: odd while the call is being written, so that a look from another
        // thread that overlaps a write sees it and looks again; a signal handler that
        // interrupts the write sees the odd number and takes it for no call yet (the call it
        // describes has not been made).
        // Release stores and acquire loads of the words (plain moves on x86) instead of fences,
        // which ThreadSanitizer cannot follow: a look that reads a word of this call also sees
        // the odd number stored before it.
        const std::uint64_t sequence = sequence_.load(std::memory_order_relaxed);
        sequence_.store(sequence + 1, std::memory_order_relaxed);
        for (std::size_t i = 0; i < kWords; ++i) words_[i].store(words[i], std::memory_order_release);
        describe_.store(describe, std::memory_order_release);
        began_.store(CoarseNanos(), std::memory_order_release);
        under_way_.store(true, std::memory_order_release);
        sequence_.store(sequence + 2, std::memory_order_release);
        if (first_call_.load(std::memory_order_relaxed) != nullptr) [[unlikely]] {
            TFirstCall first = first_call_.exchange(nullptr);
            if (first != nullptr) first();
        }
    }
    void End() noexcept { under_way_.store(false, std::memory_order_release); }

    // Async-signal-safe. A call being written when a signal handler looks counts as none.
    TLook Look() const noexcept {
        TLook look;
        for (int attempt = 0; attempt < 4; ++attempt) {
            const std::uint64_t before = sequence_.load(std::memory_order_acquire);
            if ((before & 1u) != 0) continue;
            look.UnderWay = under_way_.load(std::memory_order_acquire);
            for (std::size_t i = 0; i < kWords; ++i) look.Words[i] = words_[i].load(std::memory_order_acquire);
            look.Describe = describe_.load(std::memory_order_acquire);
            look.BeganNanos = began_.load(std::memory_order_acquire);
            if (sequence_.load(std::memory_order_relaxed) == before) {
                look.Call = before;
                look.UnderWay = look.UnderWay && look.Describe != nullptr;
                return look;
            }
        }
        return TLook{};
    }

    // Called once, from the next Begin, on the thread that makes the call: how whoever watches
    // the slot starts only once there is a call to watch. nullptr: nothing.
    using TFirstCall = void (*)();
    void OnNextCall(TFirstCall first) noexcept { first_call_.store(first); }

    // CLOCK_MONOTONIC_COARSE: read from the vDSO, never a system call, and a few milliseconds
    // fine, which is all that telling a call of 200 ms or 5 s needs.
    static long long CoarseNanos() noexcept {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
        return static_cast<long long>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    }

private:
    std::atomic<std::uint64_t> sequence_{0};
    std::array<std::atomic<std::int32_t>, kWords> words_{};
    std::atomic<TDescribe> describe_{nullptr};
    std::atomic<long long> began_{0};
    std::atomic<bool> under_way_{false};
    std::atomic<TFirstCall> first_call_{nullptr};
    static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<long long>::is_always_lock_free &&
                      std::atomic<TDescribe>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
                  "read by signal handlers");
};

}  // namespace zoda
