/*
 * Checks the About editors of the two components, first on their own and then as a designer
 * reaches them through the registry. Each editor's box is captured by a scripted application and
 * its text is split into lines for comparison with a table row. The last test checks that the
 * About property itself holds nothing and leaves no trace in a component's written form.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "controller/vantrel.h"
#include "design/about_editors.h"
#include "hexentry/nibbox.h"
#include "platform/streaming.h"
#include "tests/support/fake_driver.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Break is the exact separator between lines, and it differs between the two components: one text
// uses "\n\r", the other "\r\n".
struct EditorCase {
    std::string Name;
    std::function<std::unique_ptr<TPropertyEditor>()> Make;
    std::string Caption;
    std::vector<std::string> Openings;  // the fixed start of each line
    std::string Break;
};

// Keeps empty pieces, so the number of lines is exact: "a\r\nb\r\n" split at "\r\n" gives "a", "b"
// and "". The separator must not be empty, because start would then never advance and the loop
// would not end.
std::vector<std::string> Split(const std::string& text, const std::string& separator) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find(separator, start)) != std::string::npos; start = at + separator.size()) {
        lines.push_back(text.substr(start, at - start));
    }
    lines.push_back(text.substr(start));
    return lines;
}

class AboutEditorTest : public ::testing::TestWithParam<EditorCase> {};

TEST_P(AboutEditorTest, ShowsItsInformationBox) {
    // Has to exist before Edit is called, so that it is there to record the box.
    ScriptedApplication app;
    const auto editor = GetParam().Make();
    EXPECT_EQ(editor->GetValue(), "(About)");
    EXPECT_EQ(editor->GetAttributes(), TPropertyAttributes{TPropertyAttribute::paDialog});
    editor->Edit();
    ASSERT_EQ(app.Boxes().size(), 1u);
    const ShownBox& box = app.Boxes()[0];
    EXPECT_EQ(box.Caption, GetParam().Caption);
    EXPECT_EQ(box.Flags, MB_ICONINFORMATION | MB_OK);
    const auto lines = Split(box.Text, GetParam().Break);
    // An empty opening in the table accepts whatever the line says, but the line must still be
    // there to be counted.
    ASSERT_EQ(lines.size(), GetParam().Openings.size()) << box.Text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], StartsWith(GetParam().Openings[i]));
        // A leftover CR or LF would mean that the text mixes two kinds of line break.
        EXPECT_EQ(lines[i].find_first_of("\r\n"), std::string::npos) << "line " << i;
    }
    // StartsWith would let extra text follow the component's name, so the first line is compared
    // whole.
    EXPECT_EQ(lines[0], GetParam().Openings[0]);
}

INSTANTIATE_TEST_SUITE_P(
    Editors, AboutEditorTest,
    ::testing::Values(EditorCase{"Vantrel", [] { return std::make_unique<TVantrelAbout>(); }, "About TVantrel Component",
                                 {"TVantrel Component ", "Version 1.0.0.8", "", ""}, "\n\r"},
                      EditorCase{"Nibbox", [] { return std::make_unique<TNibboxAboutInfo>(); }, "About TNibbox Component",
                                 {"TNibbox Component ", "Version 1.0.0.19", ""}, "\r\n"}),
    [](const auto& info) { return info.param.Name; });

// A designer finds each editor from the component's published About property.
TEST(AboutEditorRegistry, FindsTheEditorOfEachComponentsAboutProperty) {
    TPropertyEditorRegistry registry;
    RegisterAboutEditors(registry);
    for (const TPropertyList* properties : {&TVantrel::Properties(), &TNibbox::Properties()}) {
        const TPropertyInfo* about = properties->Find("About");
        ASSERT_NE(about, nullptr);
        EXPECT_EQ(about->Kind, TPropertyKind::Placeholder);
        const auto editor = registry.EditorFor(*about);
        ASSERT_NE(editor, nullptr) << about->TypeName;
        EXPECT_EQ(editor->GetValue(), "(About)");
        EXPECT_TRUE(editor->GetAttributes().Contains(TPropertyAttribute::paDialog));
    }
    // A property without a registered editor gives null, so the lookups above did not succeed
    // through a catch-all.
    EXPECT_EQ(registry.EditorFor(*TVantrel::Properties().Find("USBportAddr")), nullptr);
    ScriptedApplication app;
    registry.EditorFor(*TNibbox::Properties().Find("About"))->Edit();
    EXPECT_EQ(app.Boxes().at(0).Caption, "About TNibbox Component");
}

TEST(AboutProperty, IsNeverAssignedNorStored) {
    FakeDriver driver;
    // Declared after the driver, so the component is destroyed first, while the driver table it
    // was given still exists.
    TVantrel vantrel(nullptr, driver.Driver());
    TNibbox box(nullptr);
    EXPECT_EQ(vantrel.About(), nullptr);
    EXPECT_EQ(box.About(), nullptr);
    EXPECT_THAT(WriteComponent(vantrel), ::testing::Not(HasSubstr("About")));
    EXPECT_THAT(WriteComponent(box), ::testing::Not(HasSubstr("About")));
}

}  // namespace
}  // namespace zoda::testing
