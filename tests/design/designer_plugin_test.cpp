// The Qt Designer plugin as Designer and QUiLoader load it from its folder: the widget it
// offers, .ui files with a TNibbox, and the About entry of the box's context menu.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QPluginLoader>
#include <QTreeWidget>
#include <QUiLoader>
#include <QtDesigner/QDesignerComponents>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QDesignerFormWindowInterface>
#include <QtDesigner/QDesignerFormWindowManagerInterface>
#include <QtDesigner/QDesignerIntegration>
#include <QtDesigner/QDesignerPropertyEditorInterface>
#include <QtDesigner/QDesignerPropertySheetExtension>
#include <QtDesigner/QExtensionManager>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <algorithm>
#include <functional>
#include <iterator>
#include <map>
#include <memory>

#include "design/about_editors.h"
#include "design/designer/nibbox_task_menu.h"
#include "hexentry/nibbox.h"
#include "tests/support/process_runner.h"
#include "tests/support/scripted_application.h"

namespace zoda::testing {
namespace {

// The folder is fixed when the test is built, so the tests do not depend on the directory they are
// started from.
const QString kPluginFolder = QStringLiteral(ZODA_DESIGNER_PLUGIN_DIR);

// Builds a form with one box named "box", the name the tests search for. Both values are written
// as decimal numbers, so 0xAB appears as 171 and all bits set as -1. The customwidgets part
// declares the class as an extension of QLineEdit.
QByteArray FormWithBox(std::int32_t hexvalue, std::int32_t maxlength) {
    return QStringLiteral(
               "<ui version=\"4.0\"><class>Form</class>"
               "<widget class=\"QWidget\" name=\"Form\">"
               "<widget class=\"zoda::TNibbox\" name=\"box\">"
               "<property name=\"Hexvalue\"><number>%1</number></property>"
               "<property name=\"maxlength\"><number>%2</number></property>"
               "</widget></widget>"
               "<customwidgets><customwidget><class>zoda::TNibbox</class><extends>QLineEdit</extends>"
               "<header>hexentry/nibbox.h</header></customwidget></customwidgets></ui>")
        .arg(hexvalue)
        .arg(maxlength)
        .toUtf8();
}

// A loader that sees this build's plugin and nothing installed elsewhere.
std::unique_ptr<QUiLoader> PluginLoader() {
    auto loader = std::make_unique<QUiLoader>();
    // Clearing has to come first, since it would also drop a folder added before it.
    loader->clearPluginPaths();
    loader->addPluginPath(kPluginFolder);
    return loader;
}

// The form is taken by value because QBuffer works on the array it is given and does not copy it.
// Returns null when the loader cannot build the form; the reason is then in the loader's
// errorString. The widget has no parent, so the caller owns it.
std::unique_ptr<QWidget> Load(QUiLoader& loader, QByteArray form) {
    QBuffer buffer(&form);
    buffer.open(QIODevice::ReadOnly);
    return std::unique_ptr<QWidget>(loader.load(&buffer));
}

TEST(DesignerPlugin, OffersTheBoxInItsGroup) {
    const auto loader = PluginLoader();
    ASSERT_TRUE(loader->availableWidgets().contains("zoda::TNibbox")) << loader->errorString().toStdString();
    // The loader only lists class names, so the module is opened a second time directly to reach
    // the plugin's own interface.
    QPluginLoader module(kPluginFolder + "/libzoda_nibbox_designer.so");
    auto* plugin = qobject_cast<QDesignerCustomWidgetInterface*>(module.instance());
    ASSERT_NE(plugin, nullptr) << module.errorString().toStdString();
    EXPECT_EQ(plugin->group(), "ZODA-TTL24");
    EXPECT_EQ(plugin->includeFile(), "hexentry/nibbox.h");
    EXPECT_THAT(plugin->domXml().toStdString(), ::testing::HasSubstr("class=\"zoda::TNibbox\""));
    // Without a parent no other object would delete the widget, so the test owns it.
    const std::unique_ptr<QWidget> widget(plugin->createWidget(nullptr));
    // The cast goes by the meta-object and not by the class name, so it also shows that plugin and
    // test share one TNibbox class.
    EXPECT_NE(qobject_cast<TNibbox*>(widget.get()), nullptr);
}

// Everything else in the module is its own business: a symbol of ours in its dynamic table
// could bind to, or stand in for, another module's copy of the same code.
TEST(DesignerPlugin, ExportsOnlyItsEntryPoints) {
    ProcessRun run;
    run.Arguments = {"--dynamic", "--defined-only", "--format=posix",
                     (kPluginFolder + "/libzoda_nibbox_designer.so").toStdString()};
    const ProcessResult nm = RunProcess(ZODA_NM, run);
    ASSERT_EQ(nm.Status, 0) << nm.Errors;
    std::vector<std::string> names;
    for (const std::string& line : Lines(nm.Out)) names.push_back(line.substr(0, line.find(' ')));
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("qt_plugin_instance", "qt_plugin_query_metadata_v2"));
}

// Null when the module does not load or its object lacks the interface, so callers check the
// result before using it.
QDesignerCustomWidgetInterface* Plugin(QPluginLoader& module) {
    return qobject_cast<QDesignerCustomWidgetInterface*>(module.instance());
}

// The properties Designer's property editor lists for a box: of the property sheet Designer's
// own form editor makes, each visible entry that is the one its name stands for (the editor
// skips an entry a subclass's property of the same name overrides).
std::vector<std::string> ListedProperties(QDesignerFormEditorInterface& core, QObject& object) {
    auto* sheet = qt_extension<QDesignerPropertySheetExtension*>(core.extensionManager(), &object);
    // An object without a sheet gives an empty list, which the callers' expectations then report
    // as a failure.
    if (sheet == nullptr) return {};
    std::vector<std::string> names;
    for (int i = 0; i < sheet->count(); ++i) {
        if (sheet->isVisible(i) && sheet->indexOf(sheet->propertyName(i)) == i) {
            names.push_back(sheet->propertyName(i).toStdString());
        }
    }
    return names;
}

TEST(DesignerPropertySheet, ListsOneMaxLengthBesideHexvalue) {
    // Designer's real form editor is created because its property sheets decide what is listed; a
    // sheet written for the test would prove nothing about Designer.
    const std::unique_ptr<QDesignerFormEditorInterface> core(QDesignerComponents::createFormEditor(nullptr));
    TNibbox box(nullptr);
    const std::vector<std::string> listed = ListedProperties(*core, box);
    std::vector<std::string> lengths;
    // Lower-casing makes QLineEdit's maxLength and the box's maxlength count as the same name. If
    // the inherited one were still listed, two entries would be collected and the check below
    // would fail.
    std::copy_if(listed.begin(), listed.end(), std::back_inserter(lengths),
                 [](const std::string& name) { return QString::fromStdString(name).toLower() == "maxlength"; });
    EXPECT_THAT(lengths, ::testing::ElementsAre("maxlength"));
    EXPECT_THAT(listed, ::testing::Contains("Hexvalue"));
    // A plain line edit keeps its own.
    QLineEdit edit;
    EXPECT_THAT(ListedProperties(*core, edit), ::testing::Contains("maxLength"));
}

// Designer as a user has it: its form editor with the plugins it finds initialized, a form window
// holding a box loaded from a .ui file, and Designer's own property editor showing that box.
class DesignerSession : public ::testing::Test {
protected:
    DesignerSession() {
        // Designer's plugin manager looks in <each library path>/designer.
        QCoreApplication::addLibraryPath(QFileInfo(kPluginFolder).path());
        core_.reset(QDesignerComponents::createFormEditor(nullptr));
        QDesignerComponents::initializePlugins(core_.get());
        integration_ = std::make_unique<QDesignerIntegration>(core_.get());
        form_ = core_->formWindowManager()->createFormWindow(nullptr);
        editor_.reset(QDesignerComponents::createPropertyEditor(core_.get(), nullptr));
        core_->setPropertyEditor(editor_.get());
    }
    ~DesignerSession() override {
        editor_.reset();
        delete form_;
    }

    // The box of the form `ui`, selected in the property editor; null if the form did not load.
    QWidget* ShowBoxOf(const QByteArray& ui) {
        QByteArray text = ui;
        QBuffer buffer(&text);
        buffer.open(QIODevice::ReadOnly);
        if (!form_->setContents(&buffer)) return nullptr;
        core_->formWindowManager()->setActiveFormWindow(form_);
        QWidget* box = form_->mainContainer()->findChild<QWidget*>("box");
        if (box != nullptr) editor_->setObject(box);
        return box;
    }

    // Each row of the property editor, name to shown value, as its tree shows them.
    std::multimap<std::string, std::string> EditorRows() const {
        std::multimap<std::string, std::string> rows;
        const std::function<void(const QTreeWidgetItem&)> collect = [&](const QTreeWidgetItem& item) {
            rows.emplace(item.text(0).toStdString(), item.text(1).toStdString());
            for (int i = 0; i < item.childCount(); ++i) collect(*item.child(i));
        };
        for (const QTreeWidget* tree : editor_->findChildren<QTreeWidget*>()) {
            for (int i = 0; i < tree->topLevelItemCount(); ++i) collect(*tree->topLevelItem(i));
        }
        return rows;
    }

    std::unique_ptr<QDesignerFormEditorInterface> core_;
    std::unique_ptr<QDesignerIntegration> integration_;
    QDesignerFormWindowInterface* form_ = nullptr;
    std::unique_ptr<QDesignerPropertyEditorInterface> editor_;
};

std::vector<std::string> MaxLengthRows(const std::multimap<std::string, std::string>& rows) {
    std::vector<std::string> found;
    for (const auto& [name, value] : rows) {
        if (QString::fromStdString(name).toLower() == "maxlength") found.push_back(name + " = " + value);
    }
    return found;
}

// The property editor Designer shows for a box lists one max-length row, the box's own, with
// the form's value; QLineEdit's limit, which the box keeps unlimited, is not offered beside it.
TEST_F(DesignerSession, PropertyEditorListsOneMaxLength) {
    QWidget* box = ShowBoxOf(FormWithBox(0x5, 4));
    ASSERT_NE(box, nullptr);
    ASSERT_NE(qobject_cast<TNibbox*>(box), nullptr) << "made by the plugin: " << box->metaObject()->className();
    const auto rows = EditorRows();
    EXPECT_THAT(MaxLengthRows(rows), ::testing::ElementsAre("maxlength = 4"));
    EXPECT_EQ(rows.count("Hexvalue"), 1u);
}

// What Designer saves of the form keeps the box's maxlength, writes no QLineEdit limit, and
// names the box's base class, which uic and QUiLoader go by.
TEST_F(DesignerSession, SavedFormKeepsMaxlengthAndTheBaseClass) {
    ASSERT_NE(ShowBoxOf(FormWithBox(0x5, 4)), nullptr);
    const std::string saved = form_->contents().toStdString();
    EXPECT_THAT(saved, ::testing::ContainsRegex("<property name=\"maxlength\">[[:space:]]*<number>4</number>"));
    EXPECT_THAT(saved, ::testing::Not(::testing::HasSubstr("\"maxLength\"")));
    EXPECT_THAT(saved, ::testing::HasSubstr("<extends>QLineEdit</extends>"));
}

// The widget box shows the plugin's own icon, at the sizes Designer draws its entries.
TEST(DesignerPlugin, HasAnIconOfItsOwn) {
    QPluginLoader module(kPluginFolder + "/libzoda_nibbox_designer.so");
    auto* plugin = Plugin(module);
    ASSERT_NE(plugin, nullptr) << module.errorString().toStdString();
    const QIcon icon = plugin->icon();
    ASSERT_FALSE(icon.isNull());
    for (const int size : {16, 22, 32}) {
        const QImage image = icon.pixmap(size, size).toImage();
        EXPECT_FALSE(image.isNull()) << size;
        // QIcon may return a pixmap smaller than the one asked for, so the width shows that the
        // icon really fills this size.
        EXPECT_EQ(image.width(), size);
        // Not one flat colour: it shows the box's field and digits.
        EXPECT_NE(image.pixel(0, 0), image.pixel(size / 2, size / 2)) << size;
    }
}

struct FormCase {
    const char* Name;
    std::int32_t Hexvalue;
    std::int32_t maxlength;
};

class DesignerFormTest : public ::testing::TestWithParam<FormCase> {};

// QUiLoader makes the box through the plugin and applies the form's properties to it; saved
// again, the form keeps them.
TEST_P(DesignerFormTest, LoadsAndKeepsHexvalueAndMaxlength) {
    const auto loader = PluginLoader();
    const auto form = Load(*loader, FormWithBox(GetParam().Hexvalue, GetParam().maxlength));
    ASSERT_NE(form, nullptr) << loader->errorString().toStdString();
    // Found by the object name in the form, which shows that the loader made a real TNibbox and
    // not a plain line edit in its place.
    auto* box = form->findChild<TNibbox*>("box");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->Hexvalue(), GetParam().Hexvalue);
    EXPECT_EQ(box->maxlength(), GetParam().maxlength);

    QByteArray saved;
    QBuffer out(&saved);
    out.open(QIODevice::WriteOnly);
    // QBuffer writes straight into the array, so saved is complete once save returns, even with
    // the buffer still open. The second load goes through the same loader, so the saved form must
    // still name the class in a way the plugin can serve.
    QFormBuilder().save(&out, form.get());
    const auto reloaded = Load(*loader, saved);
    ASSERT_NE(reloaded, nullptr) << loader->errorString().toStdString();
    auto* again = reloaded->findChild<TNibbox*>("box");
    ASSERT_NE(again, nullptr) << saved.toStdString();
    EXPECT_EQ(again->Hexvalue(), GetParam().Hexvalue);
    EXPECT_EQ(again->maxlength(), GetParam().maxlength);
}

// The rows sit at the edges of both properties. A value of -1 must survive as a signed number,
// 0x1234 must come back whole with a maxlength of 0, and 0xAB uses exactly the two digits that a
// maxlength of 2 leaves.
INSTANTIATE_TEST_SUITE_P(Forms, DesignerFormTest,
                         ::testing::Values(FormCase{"Defaults", 0, 8},
                                           FormCase{"AllBitsSetIsMinusOne", -1, 8},
                                           FormCase{"NoLimit", 0x1234, 0},
                                           FormCase{"ShortBox", 0xAB, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(DesignerTaskMenu, AboutEntryShowsTheAboutEditorsBox) {
    QExtensionManager manager;
    // Declared after the manager, so it is destroyed before it.
    TNibboxTaskMenuFactory factory(&manager);
    TNibbox box(nullptr);
    QLineEdit other;
    manager.registerExtensions(&factory, Q_TYPEID(QDesignerTaskMenuExtension));
    // The manager asks the factory about whatever object it is given, so the factory has to
    // decline a plain line edit; otherwise the entry would show up there too.
    EXPECT_EQ(qt_extension<QDesignerTaskMenuExtension*>(&manager, &other), nullptr);
    auto* menu = qt_extension<QDesignerTaskMenuExtension*>(&manager, &box);
    ASSERT_NE(menu, nullptr);
    const QList<QAction*> actions = menu->taskActions();
    ASSERT_EQ(actions.size(), 1);
    EXPECT_EQ(actions.front()->text(), QStringLiteral("About TNibbox Component…"));

    // Must be in place before the action is triggered, because the box is expected to have been
    // recorded by the time trigger returns.
    ScriptedApplication app;
    actions.front()->trigger();
    ASSERT_EQ(app.Boxes().size(), 1u);
    EXPECT_EQ(app.Boxes().front().Caption, TNibboxAboutInfo::kCaption);
    EXPECT_EQ(app.Boxes().front().Text, TNibboxAboutInfo::kText);
    EXPECT_EQ(app.Boxes().front().Flags, MB_ICONINFORMATION | MB_OK);
    // The factory is destroyed before the manager, so it is taken out first and the manager is not
    // left with a pointer to it.
    manager.unregisterExtensions(&factory, Q_TYPEID(QDesignerTaskMenuExtension));
}

}  // namespace
}  // namespace zoda::testing
