#pragma once

#include <QObject>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>

namespace zoda {

// Offers TNibbox in Qt Designer's widget box, group "ZODA-TTL24", with an icon of its own, and
// to QUiLoader. Its Hexvalue and maxlength are the widget's Qt properties, so the property
// editor shows them and .ui files keep them (QLineEdit's maxLength the box hides itself).
class TNibboxDesignerPlugin final : public QObject, public QDesignerCustomWidgetInterface {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetInterface")
    Q_INTERFACES(QDesignerCustomWidgetInterface)

public:
    explicit TNibboxDesignerPlugin(QObject* parent = nullptr) : QObject(parent) {}

    QString name() const override { return QStringLiteral("zoda::TNibbox"); }
    QString group() const override { return QStringLiteral("ZODA-TTL24"); }
    QString toolTip() const override { return QStringLiteral("Hex entry box for a 32-bit value"); }
    QString whatsThis() const override;
    QString includeFile() const override { return QStringLiteral("hexentry/nibbox.h"); }
    QIcon icon() const override;
    bool isContainer() const override { return false; }
    QString domXml() const override;
    // A new box owned by `parent`.
    QWidget* createWidget(QWidget* parent) override;

    bool isInitialized() const override { return initialized_; }
    void initialize(QDesignerFormEditorInterface* core) override;

private:
    bool initialized_ = false;
};

}  // namespace zoda
