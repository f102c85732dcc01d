#include "nibbox_plugin.h"

#include <QIcon>
#include <QtDesigner/QDesignerFormEditorInterface>
#include <QtDesigner/QExtensionManager>

#include "design/designer/nibbox_task_menu.h"
#include "hexentry/nibbox.h"

namespace zoda {

QString TNibboxDesignerPlugin::whatsThis() const {
    return QStringLiteral("TNibbox takes hex digits only, up to maxlength of them, and turns its text into "
                          "Hexvalue when it loses the focus or Enter is pressed.");
}

QString TNibboxDesignerPlugin::domXml() const {
    return QStringLiteral(
        "<ui language=\"c++\">\n"
        " <widget class=\"zoda::TNibbox\" name=\"nibbox\">\n"
        "  <property name=\"geometry\"><rect><x>0</x><y>0</y><width>73</width><height>21</height></rect></property>\n"
        "  <property name=\"maxlength\"><number>8</number></property>\n"
        " </widget>\n"
        // Designer takes the base class from here; without it, the forms it saves would say
        // nothing of it, and uic and QUiLoader would not know the box is a line edit.
        " <customwidgets>\n"
        "  <customwidget>\n"
        "   <class>zoda::TNibbox</class>\n"
        "   <extends>QLineEdit</extends>\n"
        "  </customwidget>\n"
        " </customwidgets>\n"
        "</ui>\n");
}

QIcon TNibboxDesignerPlugin::icon() const { return QIcon(QStringLiteral(":/zoda/designer/nibbox.png")); }

QWidget* TNibboxDesignerPlugin::createWidget(QWidget* parent) { return new TNibbox(parent); }

void TNibboxDesignerPlugin::initialize(QDesignerFormEditorInterface* core) {
    // A repeated call would register a second menu factory.
    if (initialized_) return;
    // Designer's form editor has an extension manager; QUiLoader passes none.
    if (core != nullptr && core->extensionManager() != nullptr) {
        QExtensionManager* manager = core->extensionManager();
        manager->registerExtensions(new TNibboxTaskMenuFactory(manager), Q_TYPEID(QDesignerTaskMenuExtension));
    }
    // Set even without a manager, so a later call that brings one registers nothing.
    initialized_ = true;
}

}  // namespace zoda
