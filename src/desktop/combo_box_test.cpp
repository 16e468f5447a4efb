#include "desktop/combo_box.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QSignalSpy>

#include "support/qt_widget_app.h"

namespace kv {
namespace {

TEST(ComboBox, OneChangeSignalPerPickAndSectionsRevert) {
    ComboBox combo;
    combo.AddItems({"Protocols", "TCP", "UDP", "Units", "Mbit/s"});
    combo.SetSections({0, 3});
    QSignalSpy changed(&combo, &ComboBox::changed);
    QSignalSpy raw(&combo, &QComboBox::currentIndexChanged);
    combo.setCurrentIndex(2);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.takeFirst().at(0).toInt(), 2);
    combo.setCurrentIndex(3);  // a section: back to the last real pick, nothing announced
    EXPECT_EQ(combo.currentIndex(), 2);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(raw.count(), 2);  // the revert itself is silent
    combo.setCurrentIndex(4);
    EXPECT_EQ(changed.count(), 1);
}

TEST(ComboBox, SectionWithoutEarlierPickGoesToTheFirstItem) {
    ComboBox combo;
    combo.AddItems({"a", "Header", "b"});
    combo.setCurrentIndex(-1);
    combo.SetSections({1});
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
    for (const Case& c : cases) {
        ComboBox combo;
        combo.AddItems({"Best Effort", "<b>Voice</b>"});
        combo.SetTag(c.tag);
        combo.SetShowHint(c.showHint);
        combo.setToolTip(c.hint);
        combo.setCurrentIndex(1);
        EXPECT_EQ(combo.Tag(), c.tagAfter) << c.tag;
        // A hint that follows the choice shows the item text as typed, markup and all.
        const bool follows = c.tagAfter == ComboBox::kTagHintFollowsChoice;
        EXPECT_EQ(combo.toolTip().contains("&lt;b&gt;Voice&lt;/b&gt;"), follows)
            << combo.toolTip().toStdString();
        if (!follows) {
            EXPECT_EQ(combo.toolTip(), c.hintAfter);
        }
    }
}

}  // namespace
}  // namespace kv
