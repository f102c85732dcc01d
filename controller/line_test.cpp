/*
 * Tests a card's lines by sending known patterns through a loopback plug and working out from the
 * words read back which lines are stuck or shorted. RunCardLineTest is the part that talks to the
 * card; pattern making and classification work on plain vectors. Patterns and observed words are
 * matched by index, so both must keep the same order. The classifier turns them into one column of
 * bits per line and compares columns.
 */
#include "controller/line_test.h"

#include <stdexcept>

namespace zoda {
namespace {

// 32 is handled apart because shifting a 32-bit value by 32 is undefined; 24 gives 0x00FFFFFF.
std::uint32_t LineMask(int lines) { return lines >= 32 ? 0xFFFFFFFFu : (std::uint32_t{1} << lines) - 1; }

bool Bit(std::uint32_t word, int line) { return ((word >> line) & 1u) != 0; }

// The values one line took over all patterns, one bit per pattern.
std::vector<bool> Column(const std::vector<std::uint32_t>& words, int line) {
    std::vector<bool> column;
    column.reserve(words.size());
    for (std::uint32_t word : words) column.push_back(Bit(word, line));
    return column;
}

bool All(const std::vector<bool>& column, bool value) {
    for (bool bit : column) {
        if (bit != value) return false;
    }
    return true;
}

// Whether `seen` is what a short between the two lines gives: the one driving low wins (AND),
// the one driving high wins (OR), or the other line's level alone.
bool LooksTied(const std::vector<bool>& seen, const std::vector<bool>& own, const std::vector<bool>& other) {
    // All three explanations start as possible and each pattern can only rule them out. With own
    // 0,1,0,1 and other 0,0,1,1, a seen column of 0,0,0,1 leaves AND alone, and 0,1,1,1 leaves OR
    // alone.
    bool as_and = true, as_or = true, as_other = true;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        as_and = as_and && seen[i] == (own[i] && other[i]);
        as_or = as_or && seen[i] == (own[i] || other[i]);
        as_other = as_other && seen[i] == other[i];
    }
    return as_and || as_or || as_other;
}

}  // namespace

const char* LineFaultName(TLineFault fault) {
    switch (fault) {
    case TLineFault::StuckAt0:
        return "stuck at 0";
    case TLineFault::StuckAt1:
        return "stuck at 1";
    case TLineFault::TiedTo:
        return "tied";
    }
    return "";
}

std::string DescribeLineFailure(const TLineFailure& failure) {
    const std::string line = "line " + std::to_string(failure.Line);
    switch (failure.Fault) {
    case TLineFault::StuckAt0:
        return line + " stuck at 0";
    case TLineFault::StuckAt1:
        return line + " stuck at 1";
    case TLineFault::TiedTo:
        break;
    }
    return line + " tied to " + (failure.OtherLine >= 0 ? "line " + std::to_string(failure.OtherLine) : "another line");
}

std::vector<std::uint32_t> LineTestPatterns(int lines) {
    const std::uint32_t mask = LineMask(lines);
    std::vector<std::uint32_t> patterns{0u, mask, 0x55555555u & mask, 0xAAAAAAAAu & mask};
    for (int line = 0; line < lines; ++line) patterns.push_back(std::uint32_t{1} << line);
    for (int line = 0; line < lines; ++line) patterns.push_back(mask & ~(std::uint32_t{1} << line));
    return patterns;
}

std::vector<TLineFailure> ClassifyLineFailures(const std::vector<std::uint32_t>& patterns,
                                               const std::vector<std::uint32_t>& observed, int lines) {
    std::vector<TLineFailure> failures;
    for (int line = 0; line < lines; ++line) {
        const std::vector<bool> seen = Column(observed, line);
        const std::vector<bool> own = Column(patterns, line);
        if (seen == own) continue;
        if (All(seen, false)) {
            failures.push_back({line, TLineFault::StuckAt0});
        } else if (All(seen, true)) {
            failures.push_back({line, TLineFault::StuckAt1});
        } else {
            // OtherLine stays -1 when no single line explains the column, as when three lines are
            // shorted together.
            TLineFailure tied{line, TLineFault::TiedTo, -1};
            for (int other = 0; other < lines && tied.OtherLine < 0; ++other) {
                if (other != line && LooksTied(seen, own, Column(patterns, other))) tied.OtherLine = other;
            }
            failures.push_back(tied);
        }
    }
    return failures;
}

TLineTestResult RunCardLineTest(TVantrel& controller, int card, int lines) {
    // Checked before the card is touched; LineMask and the shifts by line number rely on this
    // range.
    if (lines < 1 || lines > 32) throw std::invalid_argument("a line test covers 1 to 32 lines");
    const std::uint32_t mask = LineMask(lines);
    TLineTestResult result;
    result.Lines = lines;
    const std::vector<std::uint32_t> patterns = LineTestPatterns(lines);
    std::vector<std::uint32_t> observed;
    observed.reserve(patterns.size());
    for (std::uint32_t pattern : patterns) {
        RequireDone(controller.SetCardDirection(card, TQUSBcommand::output), card, "set the direction of");
        RequireDone(controller.WriteCard(card, pattern), card, "write");
        // Turned to input before the read; being the last direction set in each round, it is also
        // how the card is left after the final pattern.
        RequireDone(controller.SetCardDirection(card, TQUSBcommand::input), card, "set the direction of");
        std::uint32_t word = 0;
        // A card lost during the exchange fails the read: its 0 means nothing.
        RequireDone(controller.ReadCard(card, word), card, "read");
        // The driver returns all 32 bits, so those above the tested lines are dropped.
        observed.push_back(word & mask);
        ++result.Patterns;
    }
    result.Failures = ClassifyLineFailures(patterns, observed, lines);
    return result;
}

}  // namespace zoda
