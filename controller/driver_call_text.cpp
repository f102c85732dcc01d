/*
 * Writes a recorded driver call as text into the caller's buffer, without allocating or calling
 * printf. DescribeDriverCall chooses the arguments by the call's kind and streams them through
 * TText, which cuts whatever does not fit. Describe is the function TDriverCallNote::Around hands
 * to the slot; it turns the stored words back into a call and takes the same path.
 */
#include "controller/driver_call_text.h"

#include <cstdint>

namespace zoda {

namespace {

// Appends to a fixed buffer, always leaving it terminated. Without the C library's printf:
// the texts are made in signal handlers, where printf may not be called, and by the trace.
class TText {
public:
    // `size` must be at least 1, since the terminator is written at once.
    TText(char* text, std::size_t size) : text_(text), size_(size) { text_[0] = '\0'; }
    // One byte is kept for the terminator, so a buffer of 8 takes 7 characters; once it is full,
    // later parts add nothing.
    TText& operator<<(const char* part) {
        while (*part != '\0' && length_ + 1 < size_) text_[length_++] = *part++;
        text_[length_] = '\0';
        return *this;
    }
    TText& operator<<(std::int64_t number) {
        char digits[24];
        int count = 0;
        const bool negative = number < 0;
        // Negated as unsigned, because the lowest int64 has no positive counterpart in the signed
        // type.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(number) : static_cast<std::uint64_t>(number);
        // Runs at least once, so 0 gives "0". Digits come lowest first: -92 is stored as 2, 9, -
        // and reversed below.
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        if (negative) digits[count++] = '-';
        char reversed[24];
        for (int i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
        reversed[count] = '\0';
        return *this << static_cast<const char*>(reversed);
    }
    TText& Hex(std::uint32_t value) {
        char digits[11] = "0x";
        // Highest four bits first: the shift falls from 28 to 0, so 0xC01 gives 0x00000C01.
        for (int i = 0; i < 8; ++i) digits[2 + i] = "0123456789ABCDEF"[(value >> (28 - 4 * i)) & 0xFu];
        digits[10] = '\0';
        return *this << static_cast<const char*>(digits);
    }

private:
    char* text_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace

void DescribeDriverCall(const TDriverCall& call, char* text, std::size_t size, TDriverCallWording wording) {
    using TKind = TDriverCall::TKind;
    TText out(text, size);
    if (wording == TDriverCallWording::Named) out << "the driver call ";
    out << DriverCallName(call.Kind) << "(";
    switch (call.Kind) {
        case TKind::OpenCard:
            out << std::int64_t{call.CardType} << ", " << std::int64_t{call.CardNo};
            break;
        case TKind::CloseCard:
        case TKind::HandleLost:
            out << std::int64_t{call.Handle};
            break;
        case TKind::Special:
            out << std::int64_t{call.Handle} << ", " << std::int64_t{call.Job} << ", " << std::int64_t{call.Parameter1}
                << ", " << std::int64_t{call.Parameter2};
            break;
        case TKind::ReadDI32:
            out << std::int64_t{call.Handle} << ", " << std::int64_t{call.Channel} << ", " << std::int64_t{call.Mode};
            break;
        case TKind::WriteDO32:
            out << std::int64_t{call.Handle} << ", " << std::int64_t{call.Channel} << ", ";
            out.Hex(call.Value) << ", " << std::int64_t{call.Mode};
            break;
    }
    out << ")";
}

void TDriverCallNote::Describe(const TCallUnderWay::TWords& words, char* text, std::size_t size) {
    DescribeDriverCall(Call(words), text, size);
}

}  // namespace zoda
