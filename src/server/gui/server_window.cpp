#include "server/gui/server_window.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStringList>
#include <cmath>
#include <filesystem>
#include <functional>

#include "common/app_folders.h"
#include "common/date_time.h"
#include "common/process_helper.h"
#include "desktop/accent_style.h"
#include "desktop/appearance.h"
#include "desktop/appearance_observer.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"
#include "desktop/log_view.h"
#include "desktop/logo_widget.h"
#include "desktop/popup_menu.h"
#include "desktop/spin_box.h"
#include "desktop/tree_view.h"
#include "desktop/window_frame.h"
#include "server/gui/gui_trace.h"

namespace kv {
namespace {

// The client area's fixed size in pixels; the menu bar's height is added on top when the window's
// size is fixed.
constexpr int kWidth = 699;
constexpr int kHeight = 519;
constexpr const char* kMakerWebPage = "https://korvelant.example/";
const QColor kLabelGrey(0x98, 0x98, 0x98);
// Key under which RestoreFrame and SaveFrame keep the frame's geometry in the INI file.
constexpr const char* kFrameKey = "TfrmKVServer/geometry";

// A label that runs its callback on a left click and shows a pointing hand over itself.
class ClickableLabel : public QLabel {
  public:
    ClickableLabel(const QString& text, QWidget* parent, std::function<void()> onClick)
        : QLabel(text, parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Fires only when the left button is released inside the label, so pressing and dragging
        // off cancels the click; the event still goes on to QLabel either way.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) onClick_();
        QLabel::mouseReleaseEvent(event);
    }

  private:
    std::function<void()> onClick_;
};

// Places a label at a point and sizes it to its text in the font it has now; ApplyWindowLook
// refits the panel labels once the patched fonts are in.
QLabel* MakeLabel(const QString& text, QWidget* parent, const char* name, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

SpinBox* MakeSpinBox(QWidget* parent, const char* name, int lo, int hi, QRect geometry) {
    auto* box = new SpinBox(parent);
    box->setObjectName(name);
    box->setRange(lo, hi);
    box->setGeometry(geometry);
    return box;
}

// A frame with a rounded dim grey border, painted rather than given by a style sheet: a sheet keeps the
// palettes its controls had when it came, so the boxes inside would keep the previous appearance's fill.
class RoundedPanel : public QFrame {
  public:
    using QFrame::QFrame;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QColor(0x69, 0x69, 0x69));
        painter.setBrush(Qt::NoBrush);
        // Inset by half a pixel so the one-pixel antialiased pen falls on pixel centres instead of
        // being half clipped at the widget's edge; corners have a radius of 6.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
};

// Only the window-text role changes; the label's other palette colours stay as they were.
void SetTextColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// The locale's long time format without the time zone, which a log line has no room for.
QString LongTimeFormat() {
    QString format = QLocale().timeFormat(QLocale::LongFormat);
    // Drops every 't', the zone field of a Qt time format: "HH:mm:ss t" becomes "HH:mm:ss " and,
    // after trimming, "HH:mm:ss".
    format.remove(QLatin1Char('t'));
    return format.trimmed();
}

}  // namespace

QString DateTimeText(double dateTime) {
    // Outside the calendar no date is meant: a bad peer value shows as nothing.
    if (!IsCalendarDateTime(dateTime)) return {};
    // Flooring to whole days keeps the remainder between zero and one day even before 1970, so the
    // time of day is never negative; the day count is added to 1970-01-01 and the remainder is
    // read as milliseconds. As the tests show, 45000.5 gives 12:00:00 and -1.25 gives 1899-12-29
    // 06:00:00.
    const WallTime wall = DateTimeToWall(dateTime);
    const auto day = std::chrono::floor<std::chrono::days>(wall);
    const QDate date = QDate(1970, 1, 1).addDays(day.time_since_epoch().count());
    const QTime time = QTime::fromMSecsSinceStartOfDay(static_cast<int>((wall - day).count()));
    const QLocale locale;
    // Short date, one blank, then the long time without its zone.
    return locale.toString(date, QLocale::ShortFormat) + QLatin1Char(' ') +
           locale.toString(time, LongTimeFormat());
}

QString LogTimeStamp() {
    // Same time format as DateTimeText, so log stamps and client times read alike.
    return QLocale().toString(QTime::currentTime(), LongTimeFormat());
}

QString VersionLabelText(const std::string& version) {
    const QStringList parts = QString::fromStdString(version).split(QLatin1Char('.'));
    const auto part = [&](int i) { return i < parts.size() ? parts[i] : QString(); };
    // The two-argument arg fills both markers in one pass, so a '%' inside a version part is not
    // taken for a marker.
    return QStringLiteral("Network Test Server\nVersion %1 Build %2")
        .arg(part(0) + QLatin1Char('.') + part(1), part(2));
}

ServerWindow::ServerWindow(bool debugMode, QWidget* parent) : QMainWindow(parent), debugMode_(debugMode) {
    setObjectName("frmKVServer");
    setWindowTitle("Korvelant Server");
    auto* central = new QWidget(this);
    central->setObjectName("clientArea");
    setCentralWidget(central);

    QMenu* help = menuBar()->addMenu("Help");
    QAction* contents = help->addAction("Contents");
    contents->setObjectName("mnuHelp");
    contents->setShortcut(QKeySequence(Qt::Key_F1));
    // F1 and the menu entry both go through OpenHelp, which does nothing when the document is
    // absent.
    connect(contents, &QAction::triggered, this, [this] { OpenHelp(); });

    logo_ = new LogoWidget(central);
    logo_->setObjectName("svgLogo");
    logo_->setGeometry(18, 4, 228, 50);
    logo_->SetColor(kLabelGrey);
    // Starts from an empty version, so the label reads "Version . Build " until SetVersion is
    // called.
    version_ = MakeLabel(VersionLabelText(""), central, "lbVer", 24, 55);
    version_->resize(305, 52);  // room for the bold two lines in the desktop's font
    copyright_ = new ClickableLabel("\u00A9 Korvelant \u2197", central,
                                    [] { TRuvoProcessHelper::ShellFolderOrFileOrURLNew(kMakerWebPage); });
    copyright_->setObjectName("lbCopyright");
    copyright_->setWordWrap(false);
    copyright_->move(24, 106);

    // The controls must exist before PatchFormControls walks the window. ApplyWindowLook comes
    // after the patch so its fonts, heights and colours override the patcher's.
    BuildSettingsPanel();
    BuildLists();
    PatchFormControls(this, kPatchSizeDelta, false);
    FollowStyleChanges();
    ApplyWindowLook();
    // Fixed border: the menu bar's height comes on top of the client area.
    setFixedSize(kWidth, kHeight + menuBar()->sizeHint().height());
}

void ServerWindow::BuildSettingsPanel() {
    auto* panel = new RoundedPanel(centralWidget());
    panel->setObjectName("rtControl");
    panel->setGeometry(336, 12, 349, 109);
    MakeLabel("Port:", panel, "lblPort", 16, 10);
    // The limits come from the settings type, so SetSettings and typed input are held to the same
    // ranges.
    port_ = MakeSpinBox(panel, "spPort", TServerProgSettings::kMinPort, TServerProgSettings::kMaxPort,
                        QRect(16, 33, 125, 22));
    MakeLabel("Maximum clients:", panel, "lblMaxClients", 176, 10);
    maxClients_ = MakeSpinBox(panel, "spMaxClients", TServerProgSettings::kMinClients,
                              TServerProgSettings::kMaxClients, QRect(173, 33, 125, 22));
    apply_ = new QPushButton("Apply", panel);
    apply_->setObjectName("btApply");
    apply_->setGeometry(16, 71, 125, 22);
    // Off until a box changes; the owner turns it off again through SetApplyEnabled.
    apply_->setEnabled(false);
    noSleep_ = new QCheckBox("Prevent system sleep", panel);
    noSleep_->setObjectName("chkNoSleep");
    // Checked by default until SetSettings says otherwise.
    noSleep_->setChecked(true);
    noSleep_->move(174, 73);
    noSleep_->adjustSize();

    // A change of either box enables Apply, including one made by SetSettings. QSpinBox emits
    // valueChanged only when the value differs, so setting the same value leaves Apply as it was.
    const auto enableApply = [this] { apply_->setEnabled(true); };
    connect(port_, &QSpinBox::valueChanged, this, enableApply);
    connect(maxClients_, &QSpinBox::valueChanged, this, enableApply);
    // The button and the check box are forwarded signal to signal, and the window itself does
    // nothing on Apply or a toggle. A SetSettings call that flips the box also emits
    // noSleepToggled.
    connect(apply_, &QPushButton::clicked, this, &ServerWindow::applyClicked);
    connect(noSleep_, &QCheckBox::toggled, this, &ServerWindow::noSleepToggled);
}

void ServerWindow::BuildLists() {
    clients_ = new TreeView(centralWidget());
    clients_->setObjectName("lvClients");
    clients_->setGeometry(12, 135, 675, 170);
    clients_->setColumnCount(2);
    // Each caption starts where its values do: the address at the cell's edge, the time after two blanks.
    clients_->setHeaderLabels({"Remote IP Address", "  Connected at"});
    clients_->setColumnWidth(0, 320);
    clients_->setColumnWidth(1, 330);  // the whole date and time in the locale's formats
    // Both widths stay as set and the user may drag them; 320 plus 330 is 650 of the list's 675
    // pixels.
    clients_->header()->setStretchLastSection(false);
    clients_->header()->setSectionResizeMode(QHeaderView::Interactive);
    // No expand indicator, so column 0 text starts at the cell's edge, under its caption.
    clients_->setRootIsDecorated(false);
    clients_->setSelectionMode(QAbstractItemView::SingleSelection);

    log_ = new LogView(centralWidget());
    log_->setObjectName("moServerLog");
    log_->setGeometry(12, 317, 675, 190);
    // Wrapped as the client's log: address lists and long refusals stay readable within the width.
    log_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Once the limit is passed, the oldest blocks are dropped first.
    log_->setMaximumBlockCount(kLogLineLimit);
    // Parented to the window, so it lives as long as the window and can be found by name.
    memEmpty_ = new PopupMenu(this);
    memEmpty_->setObjectName("memEmpty");
    log_->SetContextMenu(memEmpty_);  // a right click shows no items
}

void ServerWindow::FollowStyleChanges() {
    AppearanceObserver* observer = AppearanceObserver::Instance();
    // Without an observer the window is patched once, at creation, and never follows later
    // changes.
    if (observer == nullptr) return;
    connect(observer, &AppearanceObserver::styleChanged, this, [this](StyleChange change) {
        // A change that reports nothing changed leaves the window as it is.
        if (!change.Any()) return;
        // Same order as at creation: patch first, then the window's own look over it.
        PatchFormControls(this, kPatchSizeDelta, true);
        ApplyWindowLook();
    });
}

QTreeWidget* ServerWindow::ClientList() const {
    return clients_;
}
QPlainTextEdit* ServerWindow::Log() const {
    return log_;
}

void ServerWindow::AddLogLine(const QString& text) {
    // The stamp is added only here; the trace gets the bare text.
    log_->AppendLine(QLatin1Char('[') + LogTimeStamp() + QStringLiteral("] ") + text);
    GuiTrace("log", text.toStdString());
}

void ServerWindow::AddDebugLine(const QString& text) {
    // Outside debug mode a debug line is neither shown nor traced; in debug mode it gets no stamp
    // from the window.
    if (!debugMode_) return;
    log_->AppendLine(text);
    GuiTrace("debug", text.toStdString());
}

void ServerWindow::AddClientRow(const QString& address, std::int64_t number, double dateTime) {
    // Column 1 starts with two blanks so its text lines up under the indented caption; a date that
    // fails the calendar check leaves just the blanks.
    auto* row = new QTreeWidgetItem({address, QStringLiteral("  ") + DateTimeText(dateTime)});
    // The number sits on column 0 under kClientNumberRole. Duplicates are allowed, and
    // RemoveClientRow matches on this number, not on the address.
    row->setData(0, kClientNumberRole, QVariant::fromValue<qint64>(number));
    clients_->addTopLevelItem(row);
    GuiTrace("row+", std::to_string(number) + " " + address.toStdString());
}

void ServerWindow::RemoveClientRow(std::int64_t number) {
    // Linear scan from the top, so with two rows numbered 1 the upper one goes.
    for (int i = 0; i < clients_->topLevelItemCount(); ++i) {
        if (clients_->topLevelItem(i)->data(0, kClientNumberRole).toLongLong() == number) {
            // takeTopLevelItem hands the item back to the caller, so it is deleted here.
            delete clients_->takeTopLevelItem(i);
            GuiTrace("row-", std::to_string(number));
            return;
        }
    }
}

void ServerWindow::ClearClientList() {
    // Deletes every row.
    clients_->clear();
    GuiTrace("rows", "cleared");
}

void ServerWindow::SetSettings(const TServerProgSettings& settings) {
    // QSpinBox clamps: port 70000 shows as the maximum and 0 clients as the minimum, which is what
    // Settings then returns. Each actual change also enables Apply.
    port_->setValue(settings.FPort);
    maxClients_->setValue(settings.FMaxClients);
    noSleep_->setChecked(settings.FNoSleep);
}

TServerProgSettings ServerWindow::Settings() const {
    // Fields other than these three keep the type's defaults.
    TServerProgSettings settings;
    settings.FPort = port_->value();
    settings.FMaxClients = maxClients_->value();
    settings.FNoSleep = noSleep_->isChecked();
    return settings;
}

void ServerWindow::SetVersion(const std::string& version) {
    version_->setText(VersionLabelText(version));
}

void ServerWindow::SetApplyEnabled(bool enabled) {
    apply_->setEnabled(enabled);
}

void ServerWindow::ApplyWindowLook() {
    // Set on every call because the patcher runs first and may have changed the log's font.
    log_->setFont(MonospacedFont(12));
    // The fill of the window in the appearance now shown; the window's own palette may still hold the
    // previous one while a change is handled.
    const AppearanceState& look = CurrentAppearance();
    QPalette logPalette = log_->palette();
    logPalette.setColor(QPalette::Base,
                        PaletteFor(look.CurrentAccentIndex, look.CurrentDarkMode).color(QPalette::Window));
    log_->setPalette(logPalette);

    QFont listFont = clients_->font();
    listFont.setPixelSize(13);
    clients_->setFont(listFont);
    clients_->header()->setFont(listFont);
    // Header and row heights are set again after each patch, so they stay 26 and 25 across style
    // changes.
    clients_->header()->setFixedHeight(26);
    clients_->SetRowHeight(25);
    // Dark keeps the colours the patcher gave the list.
    if (!CurrentAppearance().CurrentDarkMode) {
        clients_->setStyleSheet(
            "QTreeView#lvClients { background: #FFFFFF; color: #000000; border: 1px solid #C0C0C0; }"
            "QTreeView#lvClients QHeaderView::section { background: #FFFFFF; color: #000000; border: none;"
            " border-top: 1px solid #A9A9A9; border-bottom: 1px solid #A9A9A9; padding-left: 4px; }");
    }

    // Bold 15-pixel two-line text; the constructor sized the label to hold it.
    QFont versionFont = version_->font();
    versionFont.setPixelSize(15);
    versionFont.setBold(true);
    version_->setFont(versionFont);
    QFont copyrightFont = copyright_->font();
    copyrightFont.setPixelSize(14);
    copyright_->setFont(copyrightFont);
    // Refitted to its new font so the text is not cut.
    copyright_->adjustSize();
    // The grey is set after the patch in both appearances, so these labels keep it in dark as
    // well.
    SetTextColour(version_, kLabelGrey);
    SetTextColour(copyright_, kLabelGrey);
    // The patched fonts may be wider than those the controls were first sized for.
    for (const char* name : {"lblPort", "lblMaxClients"})
        if (auto* label = findChild<QLabel*>(name)) label->adjustSize();
    // The check box is refitted for the same reason as the labels.
    noSleep_->adjustSize();
}

void ServerWindow::RestoreFrame(const QString& iniPath) {
    // The key is fixed, so every window reads and writes the same entry.
    RestoreWindowFrame(*this, iniPath, kFrameKey);
}

QString ServerWindow::SaveFrame(const QString& iniPath) const {
    return SaveWindowFrame(*this, iniPath, kFrameKey);
}

std::string ServerWindow::HelpPath() {
    // Static, so callers and tests can ask for the path without a window.
    return HelpDocumentPath();
}

void ServerWindow::OpenHelp() {
    // A build without the help document simply has no help to open.
    std::error_code ec;
    // The error_code overload does not throw: an unreadable path counts as absent, and no help
    // opens.
    if (!std::filesystem::is_regular_file(HelpPath(), ec)) return;
    TRuvoProcessHelper::ShellFolderOrFileOrURLNew(HelpPath());
}

void ServerWindow::closeEvent(QCloseEvent* event) {
    // Emitted before the base handler, so the owner acts while the window and its controls still
    // exist; QMainWindow's handler then accepts the close.
    emit closing();
    QMainWindow::closeEvent(event);
}

}  // namespace kv
