/*
 * Drives an observer with a counting source and a real patched window. The tests check that the
 * style is loaded and the palette is in place before styleChanged arrives, and that repatching
 * goes light, dark, light and puts back what the dark pass changed. An unchanged announcement
 * stays silent, and only outside palette changes cause a fresh read. A second test checks palettes
 * and style loading per accent directly.
 */
#include "desktop/appearance_observer.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "desktop/accent_style.h"
#include "desktop/form_patcher.h"
#include "desktop/tree_view.h"
#include "support/qt_widget_app.h"

namespace kv {
namespace {

class CountingSource : public AppearanceSource {
  public:
    Appearance now;
    int reads = 0;
    // Counts every read, so the test can tell whether the palette filter triggered a Check.
    Appearance Read() override {
        ++reads;
        return now;
    }
    // Emits synchronously; with the observer on the same thread, Check runs and any styleChanged
    // slot finishes before Change returns, which lets the test inspect heard right away.
    void Change(Appearance next) {
        now = next;
        emit changed();
    }
};

// What the slot saw at the moment of the signal, to prove the order of style load and
// notification.
struct Heard {
    StyleChange change;
    QColor windowAtSignal;
    std::string styleAtSignal;
};

// A window with a label, an edit, a tree and a line, patched at creation and on every style change.
struct PatchedWindow {
    QWidget window;
    QLabel* label = new QLabel("<b>x</b>", &window);
    QLineEdit* edit = new QLineEdit("edit", &window);
    TreeView* tree = new TreeView(&window);
    QFrame* line = new QFrame(&window);
    PatchedWindow() {
        auto* layout = new QVBoxLayout(&window);
        for (QWidget* w : std::initializer_list<QWidget*>{label, edit, tree, line}) layout->addWidget(w);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Plain);
        tree->setColumnCount(1);
        tree->setHeaderLabels({"Remote IP Address"});
        window.resize(300, 300);
        // Patched once at creation with false; the test's slot repatches with true on each style
        // change.
        PatchFormControls(&window, kPatchSizeDelta, false);
        window.show();
    }
    QColor At(QWidget* w, QPoint p) {
        // Grabs the whole window and maps the widget point into it, scaling by the device pixel
        // ratio so that high-DPI grabs sample the same spot.
        const QImage image = window.grab().toImage();
        return image.pixelColor(w->mapTo(&window, p) * image.devicePixelRatio());
    }
    bool WindowIs(Argb colour) {
        // Waits by running events, because unpatched widgets receive the new palette only after
        // later event processing.
        return test::RunEventsUntil(
            [&] { return window.palette().color(QPalette::Window) == ToQColor(colour); });
    }
    QColor TreeFill() {
        // Samples four pixels inside the viewport's bottom-right corner, away from the header.
        return At(tree->viewport(), {tree->viewport()->width() - 4, tree->viewport()->height() - 4});
    }
    // Samples the label's top row at its right end, past its left-aligned text.
    QColor Background() { return At(label, {label->width() - 2, 1}); }
};

TEST(AppearanceObserver, AppliesTheStyleThenTellsAndRepatchingFollowsLightDarkLight) {
    auto owned = std::make_unique<CountingSource>();
    CountingSource& source = *owned;
    // Starts light with the blue reference accent, so the first style loaded is the light blue
    // one.
    source.now = {false, 0xFF007AFF};
    AppearanceObserver observer(std::move(owned));
    observer.Start();
    EXPECT_EQ(AppearanceObserver::Instance(), &observer);
    EXPECT_EQ(LoadedStyleName(), "st_blue");

    PatchedWindow w;
    std::vector<Heard> heard;
    // Records the application palette and loaded style as the signal arrives, then repatches as a
    // window would.
    QObject::connect(&observer, &AppearanceObserver::styleChanged, [&](StyleChange change) {
        heard.push_back({change, QApplication::palette().color(QPalette::Window), LoadedStyleName()});
        PatchFormControls(&w.window, kPatchSizeDelta, true);
    });
    EXPECT_EQ(w.label->textFormat(), Qt::PlainText);  // user text is never markup
    const QColor lightTree = w.TreeFill(), lightBackground = w.Background();
    const QColor lightLine = w.line->palette().color(QPalette::WindowText);
    EXPECT_EQ(lightTree, QColor(Qt::white));
    EXPECT_EQ(lightBackground, ToQColor(0xFFECECEC));

    // Same accent, now dark: only the light/dark flag may be set.
    source.Change({true, 0xFF007AFF});
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_FALSE(heard[0].change.AccentChanged);
    EXPECT_TRUE(heard[0].change.LightDarkChanged);
    EXPECT_EQ(heard[0].styleAtSignal, "st_blue_dk");
    EXPECT_EQ(heard[0].windowAtSignal, ToQColor(0xFF323232));  // the new palette is in place when told
    EXPECT_EQ(w.TreeFill(), ToQColor(0xFF262627));
    EXPECT_TRUE(w.WindowIs(0xFF323232));  // Qt hands the palette to unpatched widgets a moment later
    EXPECT_EQ(w.Background(), ToQColor(0xFF323232));
    EXPECT_EQ(w.line->palette().color(QPalette::WindowText), ToQColor(0xFF5A5A5A));
    EXPECT_EQ(w.edit->palette().color(QPalette::Text), ToQColor(0xFFE0DFDF));

    source.Change({true, 0xFF007AFF});  // nothing changed: nothing told, nothing loaded
    EXPECT_EQ(heard.size(), 1u);

    // A non-reference green; its nearest reference is green, index 6.
    source.Change({true, 0xFF00C000});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_TRUE(heard[1].change.AccentChanged);
    EXPECT_FALSE(heard[1].change.LightDarkChanged);
    EXPECT_EQ(heard[1].styleAtSignal, "st_green_dk");

    // Both the accent and light/dark flip, so both flags are set.
    source.Change({false, 0xFF007AFF});
    ASSERT_EQ(heard.size(), 3u);
    EXPECT_TRUE(heard[2].change.AccentChanged && heard[2].change.LightDarkChanged);
    EXPECT_TRUE(w.WindowIs(0xFFECECEC));
    EXPECT_EQ(w.TreeFill(), lightTree);  // the light pass puts back what the dark pass changed
    EXPECT_EQ(w.Background(), lightBackground);
    EXPECT_EQ(w.line->palette().color(QPalette::WindowText), lightLine);
    EXPECT_EQ(w.edit->palette().color(QPalette::Text), QColor(Qt::black));

    // A palette change from outside is a reason to ask the desktop again; our own never is.
    const int reads = source.reads;
    // An outside palette change reaches the filter, which queues a Check and so a new read.
    QApplication::setPalette(PaletteFor(3, false));
    EXPECT_TRUE(test::RunEventsUntil([&] { return source.reads > reads; }));
    const int afterOutside = source.reads;
    source.Change({true, 0xFF007AFF});
    // Runs any Check that the observer's own palette change might have queued; exactly one more
    // read, from Change itself, shows that none was queued.
    QCoreApplication::processEvents();
    EXPECT_EQ(source.reads, afterOutside + 1);
}

TEST(AccentStyle, PalettesFollowAccentAndAppearance) {
    // The accent sets Highlight the same way in light and dark.
    EXPECT_EQ(PaletteFor(6, false).color(QPalette::Highlight), ToQColor(0xFF62BA46));
    EXPECT_EQ(PaletteFor(6, true).color(QPalette::Highlight), ToQColor(0xFF62BA46));
    EXPECT_EQ(PaletteFor(0, true).color(QPalette::Text), ToQColor(0xFFE0DFDF));
    EXPECT_EQ(PaletteFor(0, false).color(QPalette::Base), QColor(Qt::white));
    EXPECT_EQ(SelectionFillColor(0, false) >> 24, 0x7Fu);
    // Index 9 has no style name, so ApplyAccentStyle loads nothing and returns an empty name.
    EXPECT_EQ(ApplyAccentStyle(AppearanceState{0, 0, 0, 9, false}), "");  // no such style: nothing loaded
}

}  // namespace
}  // namespace kv
