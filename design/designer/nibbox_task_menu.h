#pragma once

#include <QAction>
#include <QtDesigner/QDesignerTaskMenuExtension>
#include <QtDesigner/QExtensionFactory>

namespace zoda {

// The About box of TNibbox's About editor, shown through the current application facade; when
// the host installed none (Qt Designer), through a Qt one for the time of the box.
void ShowNibboxAbout();

// The entries Qt Designer adds to a TNibbox's context menu: "About TNibbox Component…".
class TNibboxTaskMenu final : public QObject, public QDesignerTaskMenuExtension {
    Q_OBJECT
    Q_INTERFACES(QDesignerTaskMenuExtension)

public:
    explicit TNibboxTaskMenu(QObject* parent);

    QAction* preferredEditAction() const override { return about_; }
    // Owned by this extension.
    QList<QAction*> taskActions() const override { return {about_}; }

private:
    QAction* about_;
};

// Makes a TNibboxTaskMenu for each TNibbox on a form.
class TNibboxTaskMenuFactory final : public QExtensionFactory {
    Q_OBJECT

public:
    explicit TNibboxTaskMenuFactory(QExtensionManager* parent);

protected:
    QObject* createExtension(QObject* object, const QString& iid, QObject* parent) const override;
};

}  // namespace zoda
