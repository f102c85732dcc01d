// Run with LD_LIBRARY_PATH holding the folder of the fake card libraries, each under a name of its
// own (libqlib32_<kind>.so); a row picks one through the binding's library name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "controller/driver.h"
#include "drivers/driver_binding.h"

namespace zoda {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Defined ahead of the tables on purpose: kLibraries builds its expected lines from this string
// during start-up, and namespace-scope objects in one source file are initialised from top to
// bottom. Moved below them, it would be read before it is constructed.
const std::string kFakes = ZODA_FAKES_ON_PATH;

// A library to bind and what must be said of it. A single entry in LineParts is compared with the
// whole line; with more, the first is taken as its start, the second as a substring and the last
// as its end, so a row with four parts would leave its third unchecked.
struct LibraryCase {
    const char* Name;
    const char* LibraryName;
    // Expected where no simulated cards are asked for; with them the test expects NotTried
    // whatever stands here.
    TLibraryStatus Status;
    // The one line the binding writes when it looks for the library; checked whole where the
    // text is ours, in parts where it quotes the loader.
    std::vector<std::string> LineParts;
};

struct SimulationCase {
    const char* Name;
    // nullopt and "" are different cases: nullopt lets the binding look for the library, while an
    // empty string still chooses the simulation, with all eight cards answering.
    std::optional<std::string> SimulatedCards;
    // The line that says the simulated cards were chosen, and which cards answer ("" when unset).
    std::string Line;
    // The setting counts cards from 1 and slots count from 0, so "2,6" gives '1' at positions 1
    // and 5: 01000100. Not looked at when the library itself serves.
    std::string Present;  // '1' per answering card, slot 0 first
};

const LibraryCase kLibraries[] = {
    {"Complete", "libqlib32_complete.so", TLibraryStatus::Loaded,
     {"binding-test: card library " + kFakes + "/libqlib32_complete.so loaded"}},
    {"LacksACall", "libqlib32_lacks_write.so", TLibraryStatus::Refused,
     {"binding-test: card library " + kFakes +
      "/libqlib32_lacks_write.so refused: it lacks QAPIExtWriteDO32; working on simulated cards"}},
    {"LacksTwoCalls", "libqlib32_lacks_two.so", TLibraryStatus::Refused,
     {"binding-test: card library " + kFakes +
      "/libqlib32_lacks_two.so refused: it lacks QAPIExtSpecial and QAPIExtWriteDO32; working on simulated cards"}},
    {"NotAnElfFile", "libqlib32_not_elf.so", TLibraryStatus::Refused,
     {"binding-test: card library " + kFakes + "/libqlib32_not_elf.so found but not loadable: ",
      kFakes + "/libqlib32_not_elf.so: ", "; working on simulated cards"}},
    {"ThirtyTwoBit", "libqlib32_elf32.so", TLibraryStatus::Refused,
     {"binding-test: card library " + kFakes + "/libqlib32_elf32.so found but not loadable: ", "ELFCLASS32",
      " (it is a 32-bit library; this program needs the 64-bit one); working on simulated cards"}},
    {"LacksADependency", "libqlib32_needs_dependency.so", TLibraryStatus::Refused,
     {"binding-test: card library " + kFakes + "/libqlib32_needs_dependency.so found but not loadable: ",
      "libqlib_missing_dependency.so: cannot open shared object file", "; working on simulated cards"}},
    {"Absent", "libqlib32_absent.so", TLibraryStatus::NotFound,
     {"binding-test: no card library libqlib32_absent.so found by the loader's search (LD_LIBRARY_PATH, the "
      "ldconfig folders); working on simulated cards"}},
    {"NotABareName", "./libqlib32_complete.so", TLibraryStatus::Refused,
     {"binding-test: \"./libqlib32_complete.so\" is not a bare library name, which the loader's search needs; "
      "working on simulated cards"}},
};

const SimulationCase kSimulations[] = {
    {"WithoutSimCards", std::nullopt, "", "11111111"},
    {"WithSimCards26", "2,6",
     "binding-test: ZODA_SIM_CARDS=\"2,6\" is set: working on simulated cards (cards 2 and 6 answer); the card "
     "library is not looked for",
     "01000100"},
    {"WithSimCardsEmpty", "",
     "binding-test: ZODA_SIM_CARDS=\"\" is set: working on simulated cards (all eight cards answer); the card library "
     "is not looked for",
     "11111111"},
};

// GoogleTest finds these overloads by argument-dependent lookup; without them a failing case would
// show the struct as raw bytes.
void PrintTo(const LibraryCase& row, std::ostream* out) { *out << row.Name; }
void PrintTo(const SimulationCase& row, std::ostream* out) { *out << row.Name; }

// Runs the full product of both tables, 8 libraries by 3 settings, 24 cases. In just one of them,
// Complete_WithoutSimCards, does the library serve; the other 23 must end on simulated cards.
class DriverBindingTest : public ::testing::TestWithParam<std::tuple<LibraryCase, SimulationCase>> {
protected:
    // References into the parameter, which GoogleTest sets before it constructs the fixture and
    // keeps alive until the test is over.
    const LibraryCase& library = std::get<0>(GetParam());
    const SimulationCase& simulation = std::get<1>(GetParam());

    TDriverSettings Settings() const {
        TDriverSettings settings;
        settings.LibraryName = library.LibraryName;
        settings.SimulatedCards = simulation.SimulatedCards;
        // Becomes the prefix of the reported line, which is why the expected texts start with
        // "binding-test: ".
        settings.Program = "binding-test";
        return settings;
    }
};

TEST_P(DriverBindingTest, ReportsWhatItFoundAndBindsTheDriverThatServes) {
    std::ostringstream errors;
    // The stream is handed over but must stay empty here: what was found is kept in the binding,
    // and the host decides where to show it.
    const auto binding = TDriverBinding::Bind(Settings(), errors);
    const std::vector<std::string>& lines = binding->Diagnostics();
    EXPECT_EQ(errors.str(), "") << "hosts say what the binding found";
    // Fatal on failure, because lines[0] is read below.
    ASSERT_EQ(lines.size(), 1u);
    // The stored lines must be the ones that can be worded again from the report alone, so the two
    // cannot drift apart.
    EXPECT_EQ(lines, DescribeBinding(binding->Report(), "binding-test"));

    if (simulation.SimulatedCards) {
        // Holds for the Complete row too: the setting wins over a library that would have loaded.
        EXPECT_EQ(binding->LibraryStatus(), TLibraryStatus::NotTried);
        EXPECT_EQ(lines[0], simulation.Line);
    } else {
        EXPECT_EQ(binding->LibraryStatus(), library.Status);
        if (library.LineParts.size() == 1) {
            EXPECT_EQ(lines[0], library.LineParts[0]);
        } else {
            EXPECT_TRUE(lines[0].starts_with(library.LineParts.front())) << lines[0];
            EXPECT_THAT(lines[0], HasSubstr(library.LineParts[1]));
            EXPECT_TRUE(lines[0].ends_with(library.LineParts.back())) << lines[0];
        }
    }

    const bool library_serves = !simulation.SimulatedCards && library.Status == TLibraryStatus::Loaded;
    if (library_serves) {
        ASSERT_EQ(binding->Simulation(), nullptr);
        const TQLibDriver& d = binding->Driver();
        // The fake gives 41 for this card type with card 0 and 0 for anything else, so the result
        // shows both that the call reached the library and that type and number arrive in the
        // right order.
        EXPECT_EQ(d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 0), 41);  // the fake's handle
        // The maker's library cannot tell whether a card is gone, how a call went, nor a
        // card's direction.
        EXPECT_EQ(d.HandleLost, nullptr);
        EXPECT_EQ(d.LastCallOutcome, nullptr);
        EXPECT_EQ(d.HandleDirection, nullptr);
        return;
    }
    ASSERT_NE(binding->Simulation(), nullptr);
    // Compares addresses, not contents: without tracing, callers get the simulation's own table
    // and no copy or wrapper.
    EXPECT_EQ(&binding->Driver(), &binding->Simulation()->Driver());
    std::string present;
    for (int slot = 0; slot < TSimulatedCards::kCardCount; ++slot) present += binding->Simulation()->card(slot).Present ? '1' : '0';
    EXPECT_EQ(present, simulation.Present);
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverBindingTest,
                         ::testing::Combine(::testing::ValuesIn(kLibraries), ::testing::ValuesIn(kSimulations)),
                         [](const auto& info) {
                             // Gives names such as LacksACall_WithSimCards26. GoogleTest accepts
                             // only letters, digits and underscores here and needs each name to be
                             // unique, so the Name fields must keep to that.
                             return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });

// Binding must not install its driver as the current one. The inner block ends the binding's life
// before the last check, so its destructor is covered as well as Bind.
TEST(DriverBinding, LeavesTheCurrentDriverAlone) {
    const TQLibDriver* before = &CurrentDriver();
    std::ostringstream errors;
    TDriverSettings settings;
    settings.SimulatedCards = "all";
    {
        const auto binding = TDriverBinding::Bind(settings, errors);
        EXPECT_EQ(&CurrentDriver(), before);
    }
    EXPECT_EQ(&CurrentDriver(), before);
}

// A host that does not let the simulation stand in gets no cards, and no line promises them.
struct NoStandInCase {
    const char* Name;
    const char* LibraryName;
    TLibraryStatus Status;
    const char* LineStart;
};

class DriverBindingWithoutStandInTest : public ::testing::TestWithParam<NoStandInCase> {};

// Even with nothing to serve, Driver() refers to a real table, the shared NoCardsDriver().
TEST_P(DriverBindingWithoutStandInTest, ServesNoCardsAndSaysWhy) {
    std::ostringstream errors;
    TDriverSettings settings;
    settings.LibraryName = GetParam().LibraryName;
    // The one setting that differs from the cases above, where the same two libraries lead to
    // simulated cards.
    settings.SimulateWithoutLibrary = false;
    const auto binding = TDriverBinding::Bind(settings, errors);
    const TBindingReport& report = binding->Report();
    EXPECT_EQ(report.Library, GetParam().Status);
    EXPECT_EQ(report.Serving, TBindingReport::TServing::NoCards);
    EXPECT_EQ(binding->Simulation(), nullptr);
    EXPECT_EQ(&binding->Driver(), &NoCardsDriver());
    ASSERT_EQ(binding->Diagnostics().size(), 1u);
    EXPECT_THAT(binding->Diagnostics()[0], ::testing::StartsWith(GetParam().LineStart));
    EXPECT_THAT(binding->Diagnostics()[0], ::testing::Not(HasSubstr("simulated")));
}

// Program is left at its default, hence the prefix "vantrel". The second start stops at the slash,
// so it also demands that the library be reported by its full path.
INSTANTIATE_TEST_SUITE_P(
    Cases, DriverBindingWithoutStandInTest,
    ::testing::Values(NoStandInCase{"Absent", "libqlib32_absent.so", TLibraryStatus::NotFound, "vantrel: no card library"},
                      NoStandInCase{"LacksACall", "libqlib32_lacks_write.so", TLibraryStatus::Refused, "vantrel: card library /"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(DriverBinding, ReportsTheSimulatedCardsAskedFor) {
    std::ostringstream errors;
    TDriverSettings settings;
    settings.SimulatedCards = "2,6";
    const auto binding = TDriverBinding::Bind(settings, errors);
    const TBindingReport& report = binding->Report();
    EXPECT_EQ(report.Serving, TBindingReport::TServing::Simulation);
    // Serving is Simulation both when the cards were asked for and when they replace a failed
    // library; these two flags tell the cases apart.
    EXPECT_TRUE(report.SimulationAsked);
    EXPECT_FALSE(report.SimulationStandsIn());
    EXPECT_EQ(report.SimulatedCardsValue, "2,6");
    EXPECT_EQ(report.Answering, (std::array<bool, 8>{false, true, false, false, false, true, false, false}));
    EXPECT_TRUE(report.SimulationComplaints.empty());
}

// Eight cards are numbered from 1, so "9" names none. The binding then lets all eight answer and
// adds a complaint; ElementsAre fixes both the number of lines and their order.
TEST(DriverBinding, BadSimulatedCardsSettingIsReportedAfterTheChoice) {
    std::ostringstream errors;
    TDriverSettings settings;
    settings.SimulatedCards = "9";
    const auto binding = TDriverBinding::Bind(settings, errors);
    EXPECT_THAT(binding->Diagnostics(),
                ElementsAre("vantrel: ZODA_SIM_CARDS=\"9\" is set: working on simulated cards (all eight cards answer); "
                            "the card library is not looked for",
                            HasSubstr("vantrel: ZODA_SIM_CARDS=\"9\" is not understood")));
}

// The source replaces ZODA_SIM_CARDS in the text. "none" is a valid value, so no complaint follows
// the first line.
TEST(DriverBinding, NamesTheOptionThatChoseTheSimulatedCards) {
    std::ostringstream errors;
    TDriverSettings settings;
    settings.SimulatedCards = "none";
    settings.SimulatedCardsSource = "--sim";
    const auto binding = TDriverBinding::Bind(settings, errors);
    EXPECT_THAT(binding->Diagnostics(), ElementsAre("vantrel: --sim=\"none\" is set: working on simulated cards (no card "
                                                    "answers); the card library is not looked for"));
}

// With tracing on, the bound table is the tracer in front of the driver that serves; off, it is
// that driver's own table.
struct TraceCase {
    const char* Name;
    const char* LibraryName;
    std::optional<std::string> SimulatedCards;
    bool Trace;
};

class DriverBindingTraceTest : public ::testing::TestWithParam<TraceCase> {};

TEST_P(DriverBindingTraceTest, TracesExactlyWhenAskedTo) {
    std::ostringstream errors;
    TDriverSettings settings;
    settings.LibraryName = GetParam().LibraryName;
    settings.SimulatedCards = GetParam().SimulatedCards;
    settings.Trace = GetParam().Trace;
    const auto binding = TDriverBinding::Bind(settings, errors);
    const TQLibDriver& d = binding->Driver();
    const bool simulated = binding->Simulation() != nullptr;
    // Works because every row names a library that loads; with one that fails, the simulation
    // would stand in although SimulatedCards is unset.
    ASSERT_EQ(simulated, GetParam().SimulatedCards.has_value());
    if (!GetParam().Trace && simulated) {
        EXPECT_EQ(&d, &binding->Simulation()->Driver());
    }
    // Trace lines go to the same stream that Bind was given, so the text is cut here to judge just
    // the two calls below.
    const std::size_t before = errors.str().size();

    // Card 0 answers in both the fake library and the simulation of "all" cards, so a handle of 0,
    // meaning no card, is a failure in each row.
    const std::int32_t handle = d.QAPIExtOpenCard(d.context, QLIB_CARD_TYPE_ZODA_TTL24, 0);
    EXPECT_NE(handle, 0);
    d.QAPIExtCloseCard(d.context, handle);

    const std::string traced = errors.str().substr(before);
    if (!GetParam().Trace) {
        EXPECT_EQ(traced, "");
        return;
    }
    // MatchesRegex must match the whole text, so exactly two lines are allowed, in call order.
    // With handle 41 they end in "QAPIExtOpenCard(92, 0) = 41" and "QAPIExtCloseCard(41)": the
    // context argument is left out, and the close shows no result.
    EXPECT_THAT(traced, ::testing::MatchesRegex("\\[ *[0-9]+\\.[0-9]{6}\\] QAPIExtOpenCard\\(92, 0\\) = " +
                                                std::to_string(handle) + "\n\\[ *[0-9]+\\.[0-9]{6}\\] QAPIExtCloseCard\\(" +
                                                std::to_string(handle) + "\\)\n"));
    EXPECT_EQ(binding->Diagnostics().size(), 1u);  // trace lines are not diagnostics
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverBindingTraceTest,
                         ::testing::Values(TraceCase{"LibraryTraced", "libqlib32_complete.so", std::nullopt, true},
                                           TraceCase{"LibraryUntraced", "libqlib32_complete.so", std::nullopt, false},
                                           TraceCase{"SimulationTraced", "libqlib32_complete.so", "all", true},
                                           TraceCase{"SimulationUntraced", "libqlib32_complete.so", "all", false}),
                         [](const auto& info) { return std::string(info.param.Name); });

// SimCards and Trace have the form getenv returns, with nullptr for an unset variable.
struct EnvironmentCase {
    const char* Name;
    const char* SimCards;
    const char* Trace;
    std::optional<std::string> SimulatedCards;
    bool Traced;
};

class DriverSettingsTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(DriverSettingsTest, ReadsTheEnvironmentValues) {
    // The values are passed in as arguments, so the cases need not change this process's
    // environment.
    const TDriverSettings settings = TDriverSettings::FromEnvironment(GetParam().SimCards, GetParam().Trace);
    EXPECT_EQ(settings.SimulatedCards, GetParam().SimulatedCards);
    EXPECT_EQ(settings.Trace, GetParam().Traced);
    // Neither value may influence the library's name.
    EXPECT_EQ(settings.LibraryName, "libqlib32.so");
}

// An empty value means different things for the two: for the simulated cards it counts as set and
// is kept as "", for tracing it leaves tracing off, just as "0" does.
INSTANTIATE_TEST_SUITE_P(Cases, DriverSettingsTest,
                         ::testing::Values(EnvironmentCase{"NeitherSet", nullptr, nullptr, std::nullopt, false},
                                           EnvironmentCase{"SimCardsSetToCards", "2,6", nullptr, "2,6", false},
                                           EnvironmentCase{"SimCardsSetEmpty", "", nullptr, "", false},
                                           EnvironmentCase{"TraceOn", nullptr, "1", std::nullopt, true},
                                           EnvironmentCase{"TraceZero", nullptr, "0", std::nullopt, false},
                                           EnvironmentCase{"TraceEmpty", nullptr, "", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace zoda
