/*
 * Checks the text form of components in both directions: WriteComponent turns a recorder into
 * text, and ReadComponents turns text into components owned by a host, finding their classes in a
 * registry. The recorder's setters and Loaded append to one static journal, from which the tests
 * learn what was called and in what order. Refused texts come from tables whose rows give the
 * input and what the EFormReadError must report, and accepted integer spellings come from a table
 * of their own.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/streaming.h"
#include "test_components.h"
#include "tests/support/row_name.h"

namespace zoda::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture object is built anew for each test, but the journal is static and outlives it, so
// the constructor clears it. Without that, entries from an earlier test would upset the order and
// emptiness checks.
class StreamingTest : public ::testing::Test {
protected:
    StreamingTest() {
        TRecorder::Journal().clear();
        classes.Register("TRecorder", [](TComponent* owner) { return new TRecorder(owner); }, TRecorder::Properties());
    }
    THost host;
    TClassRegistry classes;
};

// Flag appears although it still has its initial value, because Count alone has a stored
// condition. Count is 0 here and is left out, as are the placeholder About and the read-only Size.
// The quote inside the caption is written doubled.
TEST_F(StreamingTest, WriterStoresWhatIsStoredInPublishedOrder) {
    TRecorder r(nullptr);
    r.SetName("Rec1");
    r.SetHue(TRecorder::Colour::green);
    r.SetCaption("it's");
    EXPECT_EQ(WriteComponent(r),
              "object Rec1: TRecorder\n"
              "  Flag = False\n"
              "  Hue = green\n"
              "  Caption = 'it''s'\n"
              "end\n");
    // A nonzero Count meets its stored condition, so the line that was missing above now appears.
    r.SetCount(-7);
    EXPECT_THAT(WriteComponent(r), HasSubstr("  Count = -7\n"));
    EXPECT_FALSE(r.ComponentState().Contains(TComponentStateFlag::csWriting));
}

// The text gives caption, Count, Flag, the reverse of the published order, and spells caption in
// lower case. The journal must still show Flag, Count, Caption.
TEST_F(StreamingTest, ReaderAppliesInPublishedOrderThenCallsLoaded) {
    const auto read = ReadComponents(
        "object First: TRecorder\n"
        "  caption = 'a ''b'''\n"
        "  Count = 12\n"
        "  Flag = TRUE\n"
        "end\n"
        "\n"
        "object Second: TRecorder\n"
        "end\n",
        &host, classes);
    ASSERT_EQ(read.size(), 2u);
    auto& first = static_cast<TRecorder&>(*read[0]);
    // The outer quotes delimit the value and each doubled quote inside stands for one, so 'a
    // ''b''' reads as a 'b'.
    EXPECT_EQ(first.Caption(), "a 'b'");
    EXPECT_EQ(first.Count(), 12);
    EXPECT_TRUE(first.Flag());
    EXPECT_EQ(first.Owner(), &host);
    EXPECT_EQ(read[1]->Name(), "Second");
    const auto& journal = TRecorder::Journal();
    const std::vector<std::string> applied(journal.begin(), journal.end());
    // For an entry that is absent, at() below gives applied.size(), which would pass as the larger
    // side of a comparison. This check rules that out for the three setters.
    EXPECT_THAT(applied, ::testing::IsSupersetOf({"Flag", "Count", "Caption"}));
    auto at = [&](const std::string& e) { return std::find(applied.begin(), applied.end(), e) - applied.begin(); };
    EXPECT_LT(at("Flag"), at("Count"));
    EXPECT_LT(at("Count"), at("Caption"));
    EXPECT_LT(at("Caption"), at("loaded First"));
    // The recorder adds " reading" to its entry while csReading is set. The exact text "loaded
    // First" is therefore found only if that flag was already off when Loaded ran; otherwise at()
    // gives the size and this comparison fails.
    EXPECT_LT(at("loaded First"), at("loaded Second"));
}

// The values are chosen to strain the reader: the largest 32-bit integer, and a caption that holds
// both quotes and the " = " that separates a property from its value.
TEST_F(StreamingTest, WrittenTextReadsBackTheSameValues) {
    TRecorder original(nullptr);
    original.SetName("R");
    original.SetFlag(true);
    original.SetCount(2147483647);
    original.SetCaption("x = 'y'");
    const auto read = ReadComponents(WriteComponent(original), &host, classes);
    // Comparing the two texts covers the name and the stored properties at once, including Hue,
    // which was not set.
    EXPECT_EQ(WriteComponent(*read.at(0)), WriteComponent(original));
}

// Line counts from 1. Reason serves twice, as a part of the expected message and as the source of
// the test's name.
struct BadForm {
    std::string Text;
    int Line;
    std::string Reason;
    friend void PrintTo(const BadForm& row, std::ostream* os) { *os << row.Reason; }
};

class BadFormTest : public StreamingTest, public ::testing::WithParamInterface<BadForm> {};

// Every refusal names its line, and nothing is created or changed in the host.
TEST_P(BadFormTest, IsRefusedWithItsLineAndNothingApplied) {
    // Gives the duplicate-name row something to collide with, and the other rows a host whose
    // contents must stay as they are. The journal is cleared afterwards so that this setup leaves
    // no entries.
    auto* existing = new TRecorder(&host);
    existing->SetName("Existing");
    TRecorder::Journal().clear();
    try {
        ReadComponents(GetParam().Text, &host, classes);
        // FAIL returns from the test, so the checks after the catch run only when the text was
        // refused.
        FAIL() << "accepted";
    } catch (const EFormReadError& e) {
        EXPECT_EQ(e.Line(), GetParam().Line) << e.what();
        EXPECT_THAT(e.Reason(), HasSubstr(GetParam().Reason));
        EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(GetParam().Line)));
    }
    // The component list alone would miss an object that was created and deleted again. The
    // journal shows it, since the recorder's destructor logs too.
    EXPECT_THAT(host.Components(), ElementsAre(existing));
    EXPECT_THAT(TRecorder::Journal(), ::testing::IsEmpty());
}

// A missing 'end' is reported on the line after the last one, so two lines of text give 3. The
// rows with flag, existing and a show that property and component names are compared without
// regard to case, while the message keeps the spelling of the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadFormTest,
    ::testing::Values(
        BadForm{"object A: TNothing\nend\n", 1, "unknown class 'TNothing'"},
        BadForm{"object A: TRecorder\n  Flag = True\n  Colour = red\nend\n", 3, "unknown property 'Colour'"},
        BadForm{"object A: TRecorder\n  Flag = yes\nend\n", 2, "expected True or False"},
        BadForm{"object A: TRecorder\n  Count = 2147483648\nend\n", 2, "'2147483648' for Count: expected a 32-bit integer"},
        BadForm{"object A: TRecorder\n  Count = 12x\nend\n", 2, "'12x' for Count: expected a 32-bit integer"},
        BadForm{"object A: TRecorder\n  Hue = blue\nend\n", 2, "one of red, green"},
        BadForm{"object A: TRecorder\n  Caption = 'open\nend\n", 2, "''open' for Caption: expected a quoted string"},
        BadForm{"object A: TRecorder\n  Caption = 'a'b'\nend\n", 2, "''a'b'' for Caption: expected a quoted string"},
        BadForm{"object A: TRecorder\n  Flag = True\n", 3, "missing 'end'"},
        BadForm{"object A: TRecorder\nobject B: TRecorder\nend\nend\n", 2, "nested"},
        BadForm{"  Flag = True\n", 1, "expected 'object"},
        BadForm{"end\n", 1, "'end' without 'object'"},
        BadForm{"object A TRecorder\nend\n", 1, "expected 'object Name: TClass'"},
        BadForm{"object A: TRecorder\n  Flag True\nend\n", 2, "expected 'Property = Value'"},
        BadForm{"object A: TRecorder\n  Flag = True\n  flag = False\nend\n", 3, "given twice"},
        BadForm{"object A: TRecorder\n  Size = 3\nend\n", 2, "read-only"},
        BadForm{"object A: TRecorder\n  About = x\nend\n", 2, "holds no value"},
        BadForm{"object 9A: TRecorder\nend\n", 1, "not a valid component name"},
        BadForm{"object existing: TRecorder\nend\n", 1, "named existing already exists"},
        BadForm{"object A: TRecorder\nend\nobject a: TRecorder\nend\n", 3, "named a already exists"},
        // A good first object is not created when a later one is bad.
        BadForm{"object A: TRecorder\n  Flag = True\nend\nobject B: TRecorder\n  Count = x\nend\n", 5, "'x' for Count: expected a 32-bit integer"}),
    NamedByReason<&BadForm::Reason>());

struct BadInteger {
    std::string Reason;
    std::string Value;
    friend void PrintTo(const BadInteger& row, std::ostream* os) { *os << row.Value; }
};

class BadIntegerTest : public StreamingTest, public ::testing::WithParamInterface<BadInteger> {};

// A number takes at most one sign, right before its digits; anything else is refused naming
// its line, never read as the number it resembles.
TEST_P(BadIntegerTest, IsRefusedNamingItsLine) {
    try {
        ReadComponents("object A: TRecorder\n  Count = " + GetParam().Value + "\nend\n", &host, classes);
        FAIL() << "accepted";
    } catch (const EFormReadError& e) {
        EXPECT_EQ(e.Line(), 2) << e.what();
        // The whole reason is compared, so the message must quote the value complete, with the
        // inner blank of "+ 5" or both numbers of "5 5".
        EXPECT_EQ(e.Reason(), "bad value '" + GetParam().Value + "' for Count: expected a 32-bit integer");
    }
    EXPECT_THAT(host.Components(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Signs, BadIntegerTest,
                         ::testing::Values(BadInteger{"plus then minus", "+-5"}, BadInteger{"minus then plus", "-+5"},
                                           BadInteger{"two pluses", "++5"}, BadInteger{"two minuses", "--5"},
                                           BadInteger{"plus alone", "+"}, BadInteger{"minus alone", "-"},
                                           BadInteger{"plus, blank, digit", "+ 5"},
                                           BadInteger{"minus, blank, digit", "- 5"},
                                           BadInteger{"two numbers", "5 5"}, BadInteger{"hex prefix", "0x10"}),
                         NamedByReason<&BadInteger::Reason>());

// Text carries its own leading blank, because the test puts it directly after the equals sign.
struct IntegerForm {
    std::string Reason;
    std::string Text;
    std::int32_t Value;
    friend void PrintTo(const IntegerForm& row, std::ostream* os) { *os << row.Text; }
};

class IntegerFormTest : public StreamingTest, public ::testing::WithParamInterface<IntegerForm> {};

// The forms a stored or hand-edited file may hold: one optional sign, leading zeros, blanks
// around the value, and the whole 32-bit range.
TEST_P(IntegerFormTest, ReadsAsItsValue) {
    const auto read = ReadComponents("object A: TRecorder\n  Count =" + GetParam().Text + "\nend\n", &host, classes);
    EXPECT_EQ(static_cast<TRecorder&>(*read.at(0)).Count(), GetParam().Value);
}

// The smallest value is written as -2147483647 - 1 because 2147483648 by itself does not fit a
// 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Forms, IntegerFormTest,
    ::testing::Values(IntegerForm{"plain", " 5", 5}, IntegerForm{"plus sign", " +5", 5},
                      IntegerForm{"minus sign", " -5", -5}, IntegerForm{"leading zeros", " 007", 7},
                      IntegerForm{"blanks around", " \t 5 \t", 5}, IntegerForm{"negative zero", " -0", 0},
                      IntegerForm{"smallest", " -2147483648", -2147483647 - 1},
                      IntegerForm{"largest with plus", " +2147483647", 2147483647}),
    NamedByReason<&IntegerForm::Reason>());

// Blank lines outside an object are skipped, so this gives an empty result and no error.
TEST_F(StreamingTest, EmptyTextReadsNothing) { EXPECT_TRUE(ReadComponents("\n  \n", &host, classes).empty()); }

}  // namespace
}  // namespace zoda::testing
