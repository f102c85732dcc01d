/*
 * Adds an About action for TNibbox to Qt Designer's context menu: the factory turns Designer's
 * extension request into a menu object, whose action opens the box.
 */
#include "nibbox_task_menu.h"

#include "design/about_editors.h"
#include "hexentry/nibbox.h"
#include "platform/qt/qt_application.h"

namespace zoda {

void ShowNibboxAbout() {
    TNibboxAboutInfo editor;
    // The current facade can be read only by swapping it out, so a host's own goes back before the
    // box opens.
    TApplication* host = SetApplication(nullptr);
    if (host != nullptr) {
        SetApplication(host);
        editor.Edit();
        return;
    }
    TQtApplication qt;
    SetApplication(&qt);
    editor.Edit();
    // Uninstalled before qt goes out of scope, or the facade pointer would dangle.
    SetApplication(nullptr);
}

TNibboxTaskMenu::TNibboxTaskMenu(QObject* parent)
    : QObject(parent), about_(new QAction(QStringLiteral("About TNibbox Component…"), this)) {
    connect(about_, &QAction::triggered, this, [] { ShowNibboxAbout(); });
}

TNibboxTaskMenuFactory::TNibboxTaskMenuFactory(QExtensionManager* parent) : QExtensionFactory(parent) {}

QObject* TNibboxTaskMenuFactory::createExtension(QObject* object, const QString& iid, QObject* parent) const {
    if (iid != Q_TYPEID(QDesignerTaskMenuExtension) || qobject_cast<TNibbox*>(object) == nullptr) return nullptr;
    return new TNibboxTaskMenu(parent);
}

}  // namespace zoda
