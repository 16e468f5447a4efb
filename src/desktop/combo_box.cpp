/*
 * Wraps QComboBox so that currentIndexChanged becomes one changed() per real pick. A section row
 * is reverted silently to the last real pick, a repeat of the announced index is dropped, and each
 * announced change reapplies the tooltip rule. The wheel moves the current item the same way,
 * skipping sections, but only while the box has the focus.
 */
#include "desktop/combo_box.h"

#include <QAbstractItemView>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QWheelEvent>

#include "desktop/fonts.h"
#include "desktop/plain_text.h"
#include "desktop/spin_box.h"

namespace kv {

ComboBox::ComboBox(QWidget* parent) : QComboBox(parent) {
    setFocusPolicy(Qt::StrongFocus);  // a wheel turn over the box never takes the focus
    connect(this, &QComboBox::currentIndexChanged, this, &ComboBox::OnIndexChanged);
}

void ComboBox::AddItem(const QString& text) {
    QString shown = text;
    // "Tom && Jerry" is stored and shown as "Tom & Jerry".
    shown.replace(QStringLiteral("&&"), QStringLiteral("&"));
    addItem(shown);
}

void ComboBox::AddItems(const QStringList& texts) {
    for (const QString& text : texts) AddItem(text);
}

void ComboBox::SetSections(const QList<int>& rows) {
    // The rows are stored even when the model is not a QStandardItemModel, so the wheel and the
    // revert still skip them. Only the look and the flags need the standard model.
    sections_ = rows;
    auto* items = qobject_cast<QStandardItemModel*>(model());
    if (items == nullptr) return;
    for (const int row : rows) {
        QStandardItem* item = items->item(row);
        // A row past the end gets no header look but stays in sections_.
        if (item == nullptr) continue;
        item->setFlags(item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled));
        QFont bold = font();
        bold.setBold(true);
        item->setFont(bold);
        item->setForeground(QColor(0x8C, 0x8C, 0x8C));
    }
}

void ComboBox::SetMenuFontSize(int pixels) {
    QFont menuFont = SystemFont(0);
    menuFont.setPixelSize(pixels);
    setFont(menuFont);
    view()->setFont(menuFont);
}

void ComboBox::showPopup() {
    emit popup();
    QComboBox::showPopup();
}

void ComboBox::hidePopup() {
    QComboBox::hidePopup();
    emit closePopup();
}

void ComboBox::wheelEvent(QWheelEvent* event) {
    // An ignored wheel event goes on to the parent, so a scrolling form is not stopped by a box
    // under the pointer.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    const int steps = WheelSteps(event->angleDelta(), event->inverted());
    // Wheel up goes towards the first item, as a list scrolls.
    int index = currentIndex();
    // Each step moves one item and jumps over consecutive sections. With sections {0, 3} and the
    // current item at 2, one step down lands on 4. Steps up stop at 1, because the header at 0
    // leaves nothing above it.
    for (int left = std::abs(steps); left > 0; --left) {
        int next = index + (steps > 0 ? -1 : 1);
        while (sections_.contains(next)) next += steps > 0 ? -1 : 1;
        if (next < 0 || next >= count()) break;
        index = next;
    }
    setCurrentIndex(index);
    event->accept();
}

void ComboBox::OnIndexChanged(int index) {
    if (sections_.contains(index)) {
        // The blocker keeps the revert from re-entering this slot. With no earlier pick the box
        // goes to row 0.
        const QSignalBlocker quiet(this);
        setCurrentIndex(lastSelected_ < 0 ? 0 : lastSelected_);
        index = currentIndex();
    } else {
        lastSelected_ = index;
    }
    // A revert back to the announced index emits nothing.
    if (index == announced_) return;
    announced_ = index;
    ApplyTagRule();
    emit changed(index);
}

void ComboBox::ApplyTagRule() {
    // The tag is decided only while it is 0; SetTag can reset it, and the next change then decides
    // again.
    if (tag_ == 0) tag_ = showHint_ && toolTip().isEmpty() ? kTagHintFollowsChoice : kTagKeepHint;
    if (tag_ & kTagHintFollowsChoice) SetPlainToolTip(this, currentIndex() < 0 ? QString() : currentText());
}

}  // namespace kv
