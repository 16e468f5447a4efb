/*
 * Checks ComboBox through real widgets and signals: where its list opens in the program's style
 * and how the checked row is drawn, the edit menu of an editable box, one changed() per pick,
 * sections, the "&&" rule with the order of the popup signals, and the tag rule for the tooltip.
 * Tests that paint or open menus set up the widget application first; the signal tests use bare
 * boxes.
 */
#include "desktop/combo_box.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "desktop/accent_style.h"
#include "desktop/appearance.h"
#include "desktop/colors.h"
#include "desktop/form_patcher.h"
#include "desktop/popup_menu.h"

#include "support/qt_widget_app.h"

namespace kv {
namespace {

// In the program's style a list opens over its box, the current item on the box and checked.
TEST(ComboBox, TheListOpensOverTheBoxWithTheCurrentItemChecked) {
    test::WidgetTestApp();
    // The program's style for a default appearance must be in place before the list is drawn.
    ApplyAccentStyle(StateFor(Appearance{}));
    QWidget window;
    window.setGeometry(100, 300, 300, 200);
    ComboBox combo(&window);
    combo.setGeometry(20, 80, 200, 24);
    combo.AddItems({"TCP and UDP", "TCP Only", "UDP Only"});
    combo.setCurrentIndex(2);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    combo.showPopup();
    QAbstractItemView* list = combo.view();
    ASSERT_TRUE(test::RunEventsUntil([&] { return list->isVisible(); }));
    // Row 2 is the current item; its top must lie within one box height of the box's top.
    const QRect current = list->visualRect(list->model()->index(2, 0));
    const QPoint currentTop = list->viewport()->mapToGlobal(current.topLeft());
    const QPoint boxTop = combo.mapToGlobal(QPoint(0, 0));
    EXPECT_LT(std::abs(currentTop.y() - boxTop.y()), combo.height()) << "the current item lies on the box";
    QStyleOptionViewItem option;
    option.initFrom(list);
    option.rect = current;
    QImage checked(current.size(), QImage::Format_ARGB32), plain(current.size(), QImage::Format_ARGB32);
    // Each row is painted by the list's own delegate into a white image at the origin, so the two
    // rows can be compared pixel by pixel.
    const auto paint = [&](QImage& into, int row) {
        into.fill(Qt::white);
        QPainter painter(&into);
        option.rect = QRect(QPoint(0, 0), current.size());
        list->itemDelegate()->paint(&painter, option, list->model()->index(row, 0));
    };
    paint(checked, 2);
    paint(plain, 1);
    // The check mark sits left of the text: the checked row has a mark there that reads on its fill (a
    // different fill alone is no mark), the plain row nothing but its fill.
    const QRect mark(0, 0, current.height(), current.height());
    // The highest contrast of any pixel in the square against the fill sampled at (1, 1); 1 means
    // the square is uniform.
    const auto markContrast = [&](const QImage& row) {
        const Argb fill = row.pixel(1, 1);
        double best = 1;
        for (int y = 0; y < mark.height(); ++y)
            for (int x = 0; x < mark.width(); ++x)
                best = std::max(best, ContrastRatio(row.pixel(x, y), fill));
        return best;
    };
    // The checked row needs at least 3:1 somewhere in the square, while the plain row stays below
    // 1.2, which is almost only its fill.
    EXPECT_GE(markContrast(checked), 3.0);
    EXPECT_LT(markContrast(plain), 1.2);
    combo.hidePopup();
}

// A right click in an editable box's text shows the edits' own menu, not the toolkit's.
TEST(ComboBox, AnEditableBoxShowsTheEditsMenu) {
    test::WidgetTestApp();
    QWidget window;
    ComboBox combo(&window);
    combo.setEditable(true);
    combo.setEditText("192.0.2.1");
    // The window's controls are patched before the right click, as the program's forms are.
    PatchFormControls(&window, kPatchSizeDelta, false);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QLineEdit* edit = combo.lineEdit();
    // A mouse context-menu event at (5, 5) in the edit opens whatever menu the edit shows.
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(5, 5), edit->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(edit, &click);
    QMenu* shown = nullptr;
    // The lambda stores the popup it finds, so when the wait ends `shown` holds the open menu.
    ASSERT_TRUE(test::RunEventsUntil(
        [&] { return (shown = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }));
    // A freshly built edit menu for the same edit gives the expected action texts, compared in
    // order.
    std::unique_ptr<QMenu> expected(CreateEditMenu(edit));
    QStringList shownTexts, expectedTexts;
    for (QAction* a : shown->actions()) shownTexts << a->text();
    for (QAction* a : expected->actions()) expectedTexts << a->text();
    EXPECT_EQ(shownTexts, expectedTexts);
    shown->close();
}

TEST(ComboBox, OneChangeSignalPerPickAndSectionsRevert) {
    ComboBox combo;
    combo.AddItems({"Protocols", "TCP", "UDP", "Units", "Mbit/s"});
    // Rows 0 and 3 become headers. The first AddItems already picked row 0, before the spies were
    // attached.
    combo.SetSections({0, 3});
    QSignalSpy changed(&combo, &ComboBox::changed);
    QSignalSpy raw(&combo, &QComboBox::currentIndexChanged);
    combo.setCurrentIndex(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toInt(), 2);
    // Row 3 is a section, so the box goes back to 2 and nothing is announced.
    combo.setCurrentIndex(3);  // a section: back to the last real pick, nothing announced
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 0);
    // There is one raw signal for 2 and one for 3; the blocked revert adds none.
    EXPECT_EQ(raw.count(), 2);  // the revert itself is silent
    combo.setCurrentIndex(4);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ComboBox, SectionWithoutEarlierPickGoesToTheFirstItem) {
    ComboBox combo;
    combo.AddItems({"a", "Header", "b"});
    // Clearing the pick sets lastSelected_ to -1, so the section chosen below has no earlier pick
    // to go back to.
    combo.setCurrentIndex(-1);
    combo.SetSections({1});
    // With no earlier pick the box falls back to row 0.
    combo.setCurrentIndex(1);
    EXPECT_EQ(combo.currentIndex(), 0);
}

TEST(ComboBox, DoubledAmpersandShowsOnceAndPopupSignalsBracketTheList) {
    ComboBox combo;
    combo.AddItems({"Tom && Jerry", "x"});
    EXPECT_EQ(combo.itemText(0), "Tom & Jerry");
    combo.show();
    QStringList order;
    QObject::connect(&combo, &ComboBox::popup,
                     [&] { order << (combo.view()->isVisible() ? "late" : "popup"); });
    QObject::connect(&combo, &ComboBox::closePopup, [&] { order << "closed"; });
    combo.showPopup();
    EXPECT_TRUE(test::RunEventsUntil([&] { return combo.view()->isVisible(); }));
    combo.hidePopup();
    EXPECT_EQ(order, (QStringList{"popup", "closed"}));
}

TEST(ComboBox, TagRuleForTheHint) {
    struct Case {
        qint64 tag;
        bool showHint;
        QString hint;
        qint64 tagAfter;
        QString hintAfter;
    };
    const Case cases[] = {
        {0, true, "", ComboBox::kTagHintFollowsChoice, "Voice"},
        {0, true, "own", ComboBox::kTagKeepHint, "own"},
        {0, false, "", ComboBox::kTagKeepHint, ""},
        {ComboBox::kTagKeepHint, true, "", ComboBox::kTagKeepHint, ""},
        {ComboBox::kTagHintFollowsChoice, false, "old", ComboBox::kTagHintFollowsChoice, "Voice"},
    };
    // Each case starts a fresh box. SetTag after AddItems replaces the tag decided when row 0 was
    // picked automatically, so the rule is decided again when row 1 is picked.
    for (const Case& c : cases) {
        ComboBox combo;
        combo.AddItems({"Best Effort", "<b>Voice</b>"});
        combo.SetTag(c.tag);
        combo.SetShowHint(c.showHint);
        combo.setToolTip(c.hint);
        // Row 1 differs from the row 0 that AddItems picked, so this is a real change that applies
        // the tag rule.
        combo.setCurrentIndex(1);
        EXPECT_EQ(combo.Tag(), c.tagAfter) << c.tag;
        // A hint that follows the choice shows the item text as typed, markup and all.
        const bool follows = c.tagAfter == ComboBox::kTagHintFollowsChoice;
        // A tooltip that follows the choice holds the markup escaped; a kept tooltip must equal
        // the expected text exactly.
        EXPECT_EQ(combo.toolTip().contains("&lt;b&gt;Voice&lt;/b&gt;"), follows)
            << combo.toolTip().toStdString();
        if (!follows) {
            EXPECT_EQ(combo.toolTip(), c.hintAfter);
        }
    }
}

}  // namespace
}  // namespace kv
