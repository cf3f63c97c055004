/*
 * Keeps a column of radio buttons in step with one chosen index, index_, where -1 means none. User
 * clicks and SetItemIndex both end in Clicked, which runs OnClick if it is set; removing or
 * replacing items resets the index without running it.
 */
#include "radio_group.h"

#include <QRadioButton>
#include <QVBoxLayout>

TRadioGroup::TRadioGroup(const QString& caption, const QString& name, QWidget* parent)
    : QGroupBox(caption, parent), layout_(new QVBoxLayout(this)) {
    setObjectName(name);
    layout_->setContentsMargins(6, 2, 6, 2);
    layout_->setSpacing(0);
    layout_->addStretch();
}

void TRadioGroup::AddItem(const QString& text) {
    auto* button = new QRadioButton(text, this);
    button->setObjectName(objectName() + "_Item" + QString::number(buttons_.size()));
    const int index = Count();
    connect(button, &QRadioButton::clicked, this, [this, index] {
        // Qt reports a click on the button already chosen as well; that is no change.
        if (index_ == index) return;
        index_ = index;
        Clicked();
    });
    // The stretch stays last: inserting at the old item count puts the button just before it.
    layout_->insertWidget(index, button);
    button->show();  // items come after the window is shown
    buttons_.push_back(button);
}

void TRadioGroup::RemoveLastItem() {
    if (buttons_.empty()) return;
    delete buttons_.back();
    buttons_.pop_back();
    if (index_ >= Count()) index_ = -1;
}

void TRadioGroup::SetItems(const QStringList& items) {
    for (QRadioButton* button : buttons_) delete button;
    buttons_.clear();
    index_ = -1;
    for (const QString& item : items) AddItem(item);
}

QString TRadioGroup::Item(int index) const {
    return index >= 0 && index < Count() ? buttons_[static_cast<std::size_t>(index)]->text() : QString();
}

int TRadioGroup::ItemIndex() const { return index_; }

void TRadioGroup::SetItemIndex(int index) {
    // With three items, 7 becomes 2 and -5 becomes -1; in an empty group 0 becomes -1 too.
    if (index >= Count()) index = Count() - 1;
    if (index < -1) index = -1;
    if (index == index_) return;
    index_ = index;
    for (int i = 0; i < Count(); ++i) {
        QRadioButton* button = buttons_[static_cast<std::size_t>(i)];
        // An auto-exclusive button refuses to be unchecked directly.
        button->setAutoExclusive(false);  // so that "none" can be shown as well
        button->setChecked(i == index);
        button->setAutoExclusive(true);
    }
    Clicked();
}

void TRadioGroup::Clicked() {
    if (OnClick) OnClick();
}
