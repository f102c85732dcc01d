/*
 * Keeps a set of exclusive radio buttons whose group ids are their item indexes, reports a changed
 * selection through OnClick, and lays the buttons out again on a resize or font change.
 */
#include "radio_group.h"

#include <QEvent>
#include <QFontMetrics>

namespace zoda {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent), columns_(columns < 1 ? 1 : columns) {
    buttons_.setExclusive(true);
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        buttons_.addButton(button, i);
    }
    connect(&buttons_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        // A change toggles two buttons, the old one off and the new one on; only the latter is
        // reported.
        if (checked && OnClick) OnClick(this);
    });
    ArrangeButtons();
}

void TRadioGroup::SetItemIndex(int index) {
    // An index without a button, such as -1, leaves the selection alone.
    if (QAbstractButton* button = buttons_.button(index)) button->setChecked(true);
}

void TRadioGroup::resizeEvent(QResizeEvent* event) {
    QGroupBox::resizeEvent(event);
    ArrangeButtons();
}

void TRadioGroup::changeEvent(QEvent* event) {
    QGroupBox::changeEvent(event);
    if (event->type() == QEvent::FontChange) ArrangeButtons();
}

// Rows share the height below the caption evenly; columns share the width, with the same
// margins as the classic radio group so the items sit where users expect them.
void TRadioGroup::ArrangeButtons() {
    const int count = Count();
    if (count == 0) return;
    // Rounded up: 8 items in 2 columns give 4 rows, 3 items give 2.
    const int per_column = (count + columns_ - 1) / columns_;
    const int caption_height = QFontMetrics(font()).height();
    const int button_width = (width() - 10) / columns_;
    const int free_height = height() - caption_height - 5;
    const int button_height = free_height / per_column;
    // Half of the pixels left over by the division go above the first row: 102 free pixels in 4
    // rows give 25 each and shift the top by 1.
    const int top_margin = caption_height + 1 + (free_height % per_column) / 2;
    for (int i = 0; i < count; ++i) {
        const int left = (i / per_column) * button_width + 8;
        const int top = (i % per_column) * button_height + top_margin;
        buttons_.button(i)->setGeometry(left, top, button_width, button_height);
    }
}

}  // namespace zoda
