#pragma once

#include <QButtonGroup>
#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <functional>

namespace zoda {

// A captioned group of radio buttons filled column by column, top to bottom. OnClick runs
// whenever the selected item changes, from the user or from SetItemIndex; selecting the item
// that is already selected runs nothing.
class TRadioGroup : public QGroupBox {
    Q_OBJECT

public:
    TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    int ItemIndex() const { return buttons_.checkedId(); }
    void SetItemIndex(int index);
    QRadioButton* Item(int index) const { return qobject_cast<QRadioButton*>(buttons_.button(index)); }
    int Count() const { return static_cast<int>(buttons_.buttons().size()); }

    std::function<void(QObject* sender)> OnClick;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void ArrangeButtons();

    QButtonGroup buttons_;
    int columns_;
};

}  // namespace zoda
