#pragma once
// A titled group of radio buttons chosen by item index, as the window's designs use them:
// setting the index from code runs the click handler like a click does.

#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <vector>

class QRadioButton;
class QVBoxLayout;

class TRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    TRadioGroup(const QString& caption, const QString& name, QWidget* parent);

    void AddItem(const QString& text);
    // The last item goes; a choice of it is cleared.
    void RemoveLastItem();
    void SetItems(const QStringList& items);
    int Count() const { return static_cast<int>(buttons_.size()); }
    QString Item(int index) const;
    // -1 when nothing is chosen.
    int ItemIndex() const;
    // An index beyond the items chooses the last one; -1 clears the choice. The click handler
    // runs whenever the choice changes.
    void SetItemIndex(int index);

    std::function<void()> OnClick;

private:
    void Clicked();
    std::vector<QRadioButton*> buttons_;
    QVBoxLayout* layout_;
    int index_ = -1;
};
