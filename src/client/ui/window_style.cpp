/*
 * Applies the client window's own colours and fonts for the current light or dark appearance. It
 * also holds the pure tables behind them: WindowColours per appearance, the logo colour rule, the
 * shown accent, and the two nine-entry chart series palettes. ApplyWindowStyle reads the current
 * appearance once and styles the About, Schedule, Reports and Dashboard pages from it. The time
 * editor's highlight is set on a 100 ms timer instead, and it reads the appearance again when the
 * timer fires.
 */
#include "client/ui/window_style.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTimeEdit>
#include <QTimer>
#include <QToolButton>

#include "client/ui/client_window.h"
#include "client/ui/page_widgets.h"
#include "client/ui/results_text.h"
#include "desktop/accent_style.h"
#include "desktop/appearance.h"
#include "desktop/combo_box.h"
#include "desktop/fonts.h"
#include "desktop/log_view.h"
#include "desktop/logo_widget.h"
#include "desktop/tree_view.h"

namespace kv {
namespace {

// Entries follow the series order listed in the header. The two jitter entries, the last two, are
// the same in both palettes.
constexpr std::array<Argb, kSeriesPaletteSize> kLightSeries = {0xFF4466A3, 0xFFF39C35, 0xFF01BFFF,
                                                               0xFFDF668B, 0xFFAE007C, 0xFF1D7B63,
                                                               0xFFF20009, 0xFFFF941F, 0xFF1F94FF};
constexpr std::array<Argb, kSeriesPaletteSize> kDarkSeries = {0xFF6AA8F4, 0xFF5FEC1B, 0xFFA720E9,
                                                              0xFFFAEC1B, 0xFFFC4046, 0xFF61FDD9,
                                                              0xFFFFFFFF, 0xFFFF941F, 0xFF1F94FF};

// The name is #rrggbb, so alpha is dropped before the colour goes into a style sheet.
QString Hex(Argb c) {
    return ToQColor(c).name(QColor::HexRgb);
}

// Sets all three text roles, so the colour holds for labels, tool buttons and editable text alike.
void SetTextColour(QWidget* w, Argb colour) {
    QPalette p = w->palette();
    for (const auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(role, ToQColor(colour));
    w->setPalette(p);
}

void SetPixelSize(QWidget* w, int pixels, bool bold) {
    QFont font = w->font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    w->setFont(font);
}

// Rows and header share one 13 px font. The header height is fixed, and the columns are fitted
// after the fonts are set.
void StyleTaskList(TreeView* list, const WindowColours& colours) {
    QFont rows = list->font();
    rows.setPixelSize(13);
    list->setFont(rows);
    list->header()->setFont(rows);
    list->header()->setFixedHeight(26);
    FitTaskColumns(list);
    // In dark the sheet is left alone.
    if (!colours.lightTaskList) return;
    // The rows' colour is in the sheet too: replacing the sheet puts back the palette the one before found,
    // which after a switch from dark is the dark one, with its light text on this white fill.
    list->setStyleSheet(
        QStringLiteral("QTreeView#lvTasks { background: %1; border: 1px solid %2; color: %6; }"
                       "QTreeView#lvTasks QHeaderView::section { background: %3; color: %4;"
                       " border: none; border-top: 1px solid %5; border-bottom: 1px solid %5;"
                       " padding-left: 0px; }")
            .arg(Hex(kTaskListFill), Hex(kTaskListFrame), Hex(kTaskListHeaderFill), Hex(kTaskListHeaderFont),
                 Hex(kTaskListHeaderFrame), Hex(GetStyledTextFontColor(false))));
}

void StyleLog(LogView* log, const WindowColours& colours, bool dark) {
    // The window's fill in the appearance now shown; the window's own palette may still hold the previous
    // one while a change is handled.
    const AppearanceState& look = CurrentAppearance();
    QPalette p = log->palette();
    // A logFill of 0, as in light, means the window fill for the shown accent; dark uses the
    // table's colour.
    p.setColor(QPalette::Base, colours.logFill != 0
                                   ? ToQColor(colours.logFill)
                                   : PaletteFor(look.CurrentAccentIndex, dark).color(QPalette::Window));
    p.setColor(QPalette::Text, ToQColor(GetStyledTextFontColor(dark)));
    log->setPalette(p);
    log->setFont(MonospacedFont(12));
}

}  // namespace

WindowColours ColoursFor(bool dark) {
    // Values go in WindowColours field order, from chartLegend to lightTaskList.
    if (dark)
        return {0xFF777777, 0xFFEEEBEB, 0xFFFFFFFF, 0xFFFFFFFF, 0xFF262627,
                0xFF696969, 0xFFA9A9A9, 0xFF4B4B4B, false};
    return {0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFFA9A9A9, 0xFF696969, 0, true};
}

Argb LogoColour(Argb accent, int accentIndex, bool dark) {
    // Only accent index 5 in light mode is greyed; every other index, and index 5 in dark, keeps
    // the accent.
    return accentIndex == 5 && !dark ? kGreyedAccent : accent;
}

Argb ShownAccent() {
    const AppearanceState& look = CurrentAppearance();
    // A desktop accent colour, when set, wins over the index.
    if (look.CurrentAccentColor != 0) return look.CurrentAccentColor;
    // An index outside 0..7 falls back to 0, so index 9 gives kReferenceAccents[0].
    const int i = look.CurrentAccentIndex >= 0 && look.CurrentAccentIndex < 8 ? look.CurrentAccentIndex : 0;
    return kReferenceAccents[static_cast<std::size_t>(i)];
}

const std::array<Argb, kSeriesPaletteSize>& SeriesPalette(bool dark) {
    return dark ? kDarkSeries : kLightSeries;
}

Argb SeriesColour(int i, bool dark) {
    // For example, index 9 or -1 gives 0, not a colour.
    if (i < 0 || i >= kSeriesPaletteSize) return 0;
    return SeriesPalette(dark)[static_cast<std::size_t>(i)];
}

void ApplyWindowStyle(ClientWindow& window) {
    const AppearanceState& look = CurrentAppearance();
    const bool dark = look.CurrentDarkMode;
    const WindowColours colours = ColoursFor(dark);
    // A QPointer, so the delayed callback can tell whether the editor was destroyed in the
    // meantime.
    QPointer<QTimeEdit> startTime = window.schedule().tpStartTime;
    // After the patcher's own pass over the editor has settled.
    QTimer::singleShot(100, &window, [startTime] {
        if (startTime == nullptr) return;
        // The appearance is read again here, so the highlight follows the latest state, not the
        // one seen 100 ms earlier.
        const AppearanceState& now = CurrentAppearance();
        QPalette p = startTime->palette();
        p.setColor(QPalette::Highlight,
                   ToQColor(SelectionFillColor(now.CurrentAccentIndex, now.CurrentDarkMode)));
        startTime->setPalette(p);
    });

    AboutControls& about = window.about();
    const Argb logo = LogoColour(ShownAccent(), look.CurrentAccentIndex, dark);
    about.svgLogo->SetColor(ToQColor(logo));
    SetTextColour(about.lbVer, logo);
    SetPixelSize(about.lbVer, 15, false);
    SetPixelSize(window.sectionName(), 15, true);

    // Menus in these two boxes use the system font size plus two.
    for (ComboBox* box : {window.dashboard().cbQoS, window.settings().cbTCPUnits})
        box->SetMenuFontSize(Fonts().SystemFontSize + 2);

    ScheduleControls& schedule = window.schedule();
    StyleTaskList(schedule.lvTasks, colours);
    for (QToolButton* day : schedule.spDay) SetTextColour(day, colours.dayButtonText);
    for (QToolButton* icon : {schedule.rtDeleteTask, schedule.rtOpenReports}) {
        // Background filling is turned on so the Button and Window fills set below are actually
        // painted.
        icon->setAutoFillBackground(true);
        QPalette p = icon->palette();
        p.setColor(QPalette::Button, ToQColor(colours.taskIconFill));
        p.setColor(QPalette::Window, ToQColor(colours.taskIconFill));
        icon->setPalette(p);
    }
    window.reports().rtReportStatus->setStyleSheet(
        QStringLiteral("QFrame#rtReportStatus { border: 1px solid %1; border-radius: 4px; }")
            .arg(Hex(colours.reportStatusFrame)));
    for (QLabel* label : {schedule.lbDaysSelection, schedule.lbUTCTime1, schedule.lbUTCTime2})
        SetTextColour(label, colours.quietLabelText);
    StyleLog(window.dashboard().memLog, colours, dark);
    RecolourIconTools(&window, ToQColor(GetStyledTextFontColor(dark)));
    // Applied only if a stResults label exists.
    if (auto* results = window.findChild<QLabel*>(QStringLiteral("stResults")))
        results->setFont(ResultsFont());
}

}  // namespace kv
