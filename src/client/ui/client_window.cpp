/*
 * Builds and runs the client's main window. A top bar holds the menu icon and section title, the
 * side bar sits beside a stack of five pages, and the side bar's selection switches the shown
 * page. After building, the constructor patches fonts, applies the appearance style and subscribes
 * to later appearance changes, so controls always carry the current look. The file also handles
 * the About links and the help document, the saved window frame, a modal "not saved" message that
 * can be closed from outside, and a closing signal sent once.
 */
#include "client/ui/client_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QStringList>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>
#include <filesystem>

#include "client/results/time_zones.h"
#include "client/ui/public_server_dialog.h"
#include "client/ui/release_notes_view.h"
#include "client/ui/side_bar.h"
#include "client/ui/time_change_watch.h"
#include "client/ui/window_keys.h"
#include "client/ui/window_style.h"
#include "client/ui/window_trace.h"
#include "common/app_folders.h"
#include "common/process_helper.h"
#include "desktop/appearance_observer.h"
#include "desktop/form_patcher.h"
#include "desktop/tree_view.h"
#include "desktop/window_frame.h"

namespace kv {
namespace {

constexpr const char* kWebSite = "https://korvelant.example/";
constexpr const char* kBlog = "https://korvelant.example/blog/";
constexpr const char* kFrameKey = "KV_WND_CLI_1/geometry";
// 176 is where the title starts when the side bar is shown; kTitleLeftHidden is its position when
// the side bar is hidden. The indent widget fills the gap after the row's 8-pixel margin and the
// menu button.
constexpr int kTitleLeftShown = 176;  // the section title's left edge beside the shown side bar
constexpr int kTitleLeftHidden = 62;

// Clicks on a label run a callback (the link labels of the About page).
class ClickFilter : public QObject {
  public:
    ClickFilter(QObject* parent, std::function<void(QObject*)> onClick)
        : QObject(parent), onClick_(std::move(onClick)) {}

  protected:
    // Only a left-button release counts as a click, and it is consumed; every other event passes
    // on to the label.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            onClick_(watched);
            return true;
        }
        return false;
    }

  private:
    std::function<void(QObject*)> onClick_;
};

}  // namespace

QString ClientVersionText(const std::string& version) {
    const QStringList parts = QString::fromStdString(version).split(QLatin1Char('.'));
    // Missing parts become empty strings. For example, "1.2.345" gives "Version 1.2 Build 345",
    // "7" gives "Version 7. Build ", and any parts after the third are dropped.
    const auto part = [&](int i) { return i < parts.size() ? parts[i] : QString(); };
    return QStringLiteral("Network Test Client\nVersion %1 Build %2")
        .arg(part(0) + QLatin1Char('.') + part(1), part(2));
}

ClientWindow::ClientWindow(QWidget* parent) : QMainWindow(parent) {
    setObjectName("frmKVClient");
    setWindowTitle("Korvelant Client");
    QMenu* help = menuBar()->addMenu("Help");
    QAction* contents = help->addAction("Contents");
    contents->setObjectName("mnuHelp");
    connect(contents, &QAction::triggered, this, [this] { ShowHelp(); });

    auto* central = new QWidget(this);
    central->setObjectName("clientArea");
    setCentralWidget(central);
    // The top bar spans both columns of row 0. Row 1 holds the side bar and the pages, and stretch
    // goes only to column 1 and row 1, so the pages take up all extra space.
    auto* grid = new QGridLayout(central);
    grid->setContentsMargins(0, 0, 8, 8);
    grid->setSpacing(0);
    sideBar_ = new SideBar(central);
    topBar_ = BuildTopBar();
    grid->addWidget(topBar_, 0, 0, 1, 2);
    grid->addWidget(sideBar_, 1, 0);
    pages_ = new QStackedWidget(central);
    pages_->setObjectName("tcContent");
    grid->addWidget(pages_, 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(1, 1);
    BuildPages();
    // The badge comes from the side bar, so it can only be set once the side bar exists and
    // BuildPages has filled the About record.
    about_.badge = sideBar_->Badge();

    // Each link label carries an int "Tag" property, and URLClick turns it into the address to
    // open.
    auto* links = new ClickFilter(this, [this](QObject* label) { URLClick(label->property("Tag").toInt()); });
    about_.lbWebsite->installEventFilter(links);
    about_.lbBlog->installEventFilter(links);
    connect(sideBar_, &SideBar::selected, this, &ClientWindow::OnSelect);
    connect(menuIcon_, &QToolButton::clicked, this, [this] { ToggleSideBarVisibility(!sideBarShown()); });

    // Fonts are patched before the style is applied and the side bar is restyled, in the same
    // order as on a later appearance change.
    PatchFormControls(this, kPatchSizeDelta, false);
    ApplyDynamicStyle();
    sideBar_->StyleChanged();
    FollowStyleChanges();
    keys_ = new WindowKeyFilter(*this);
    WireWindowHandlers();
    // Starts on the first section, which also emits sectionSelected once.
    OnSelect(0, kSectionCaptions[0]);

    // The menu bar's height is added so the area below it, not the whole window, meets the design
    // and minimum sizes.
    const int menu = menuBar()->sizeHint().height();
    setMinimumSize(kMinWidth, kMinHeight + menu);
    resize(kDesignWidth, kDesignHeight + menu);
}

ClientWindow::~ClientWindow() = default;

QWidget* ClientWindow::BuildTopBar() {
    auto* bar = new QWidget(this);
    bar->setObjectName("laTopBar");
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 6, 8, 6);
    row->setSpacing(0);
    menuIcon_ = new QToolButton(bar);
    menuIcon_->setObjectName("svgMenu");
    menuIcon_->setText(QString::fromUtf8("\xE2\x98\xB0"));
    menuIcon_->setToolTip("Show/hide navigation bar");
    menuIcon_->setAutoRaise(true);
    menuIcon_->setFixedSize(30, 26);
    row->addWidget(menuIcon_);
    titleIndent_ = new QWidget(bar);
    // 176 - 8 - 30 = 138 pixels, using the button's fixed width before it has been laid out.
    titleIndent_->setFixedWidth(kTitleLeftShown - 8 - 30);
    row->addWidget(titleIndent_);
    sectionName_ = new QLabel(bar);
    sectionName_->setObjectName("stSectionName");
    row->addWidget(sectionName_, 1);
    return bar;
}

void ClientWindow::BuildPages() {
    const auto page = [this](const char* name) {
        auto* w = new QWidget(pages_);
        w->setObjectName(name);
        pages_->addWidget(w);
        return w;
    };
    BuildDashboardPage(page("tiDashboard"), dashboard_);
    BuildReportsPage(page("tiReports"), reports_);
    BuildSchedulePage(page("tiSchedule"), schedule_);
    BuildSettingsPage(page("tiSettings"), settings_);
    BuildAboutPage(page("tiAbout"), about_);
}

void ClientWindow::WireWindowHandlers() {
    connect(schedule_.tpStartTime, &QTimeEdit::timeChanged, this, [this] { tpStartTimeChange(); });
    timeWatch_ = new TimeChangeWatch(this);
    connect(timeWatch_, &TimeChangeWatch::changed, this, [this] { tpStartTimeChange(); });
    // Fills lbUTCTime2 once at start, before any time change occurs.
    tpStartTimeChange();
}

void ClientWindow::tpStartTimeChange() {
    schedule_.lbUTCTime2->setText(
        QString::fromStdString(LocalTimeOfDayToUTCText(schedule_.tpStartTime->time())));
}

WindowSection ClientWindow::section() const {
    return SectionAt(pages_->currentIndex());
}

void ClientWindow::SelectSection(WindowSection section) {
    // Goes through the side bar, so a programmatic selection follows the same route as a user's
    // click.
    sideBar_->DoClick(SectionIndex(section));
}

void ClientWindow::OnSelect(int index, const QString& caption) {
    pages_->setCurrentIndex(index);
    sectionName_->setText(caption);
    const WindowSection section = SectionAt(index);
    // Entering Reports reruns the size-dependent layout.
    if (section == WindowSection::Reports) FormResize();
    // The release notes show only on About, and only when there are notes.
    about_.releaseNotes->setVisible(section == WindowSection::About && about_.releaseNotes->HasNotes());
    emit sectionSelected(section);
}

bool ClientWindow::sideBarShown() const {
    // The side bar's width is 0 when hidden, so anything over 1 pixel counts as shown.
    return sideBar_->width() > 1;
}

void ClientWindow::ToggleSideBarVisibility(bool show) {
    sideBar_->setFixedWidth(show ? SideBar::kShownWidth : 0);
    // Uses the button's actual width, so the title lines up with kTitleLeftShown or
    // kTitleLeftHidden.
    titleIndent_->setFixedWidth((show ? kTitleLeftShown : kTitleLeftHidden) - 8 - menuIcon_->width());
    // The new indent must be applied before FormResize measures the layout.
    topBar_->layout()->activate();
    FormResize();
}

void ClientWindow::FormResize() {
    // The side bar's width came from its own layout; the lists and labels have theirs by now.
    centralWidget()->layout()->activate();
    // The task icons show only when the list is at least kTaskIconsMinListHeight (86) pixels high.
    const bool icons = schedule_.lvTasks->height() >= kTaskIconsMinListHeight;
    schedule_.rtDeleteTask->setVisible(icons);
    schedule_.rtOpenReports->setVisible(icons);
    emit resized();
}

void ClientWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    FormResize();
}

void ClientWindow::ApplyDynamicStyle() {
    ApplyWindowStyle(*this);
    emit dynamicStyleApplied();
}

void ClientWindow::FollowStyleChanges() {
    AppearanceObserver* observer = AppearanceObserver::Instance();
    // Without an observer, the window keeps the style applied at start.
    if (observer == nullptr) return;
    connect(observer, &AppearanceObserver::styleChanged, this, [this](StyleChange change) {
        // A notification in which nothing changed does no restyling.
        if (!change.Any()) return;
        PatchFormControls(this, kPatchSizeDelta, true);
        ApplyDynamicStyle();
        sideBar_->StyleChanged();
    });
}

void ClientWindow::SetVersion(const std::string& version) {
    about_.lbVer->setText(ClientVersionText(version));
}

void ClientWindow::OpenPublicServerDialog() {
    // Only one public-server dialog can be open at a time.
    if (PublicServerDialog::Current() != nullptr) return;
    PublicServerDialog::ExecuteDialog(this, [this](const QString& host) {
        // An empty host, as when the dialog is cancelled, emits nothing.
        if (!host.isEmpty()) emit publicServerChosen(host);
    });
}

std::string ClientWindow::HelpPath() {
    return HelpDocumentPath();
}

const char* ClientWindow::WebSiteAddress() {
    return kWebSite;
}

const char* ClientWindow::BlogAddress() {
    return kBlog;
}

void ClientWindow::ShowHelp() {
    // A build without the help document simply has no help to open.
    std::error_code ec;
    // The error_code overload does not throw, so a missing or unreadable help file just means
    // nothing opens.
    if (!std::filesystem::is_regular_file(HelpPath(), ec)) return;
    TRuvoProcessHelper::ShellFolderOrFileOrURLNew(HelpPath());
}

void ClientWindow::URLClick(int tag) {
    // Any tag other than 1 opens the web site.
    TRuvoProcessHelper::ShellFolderOrFileOrURLNew(tag == 1 ? kBlog : kWebSite);
}

void ClientWindow::RestoreFrame(const QString& iniPath) {
    RestoreWindowFrame(*this, iniPath, kFrameKey);
}

QString ClientWindow::SaveFrame(const QString& iniPath) const {
    return SaveWindowFrame(*this, iniPath, kFrameKey);
}

void ClientWindow::TellNotSaved(const QString& reason) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), QStringLiteral("The settings were not saved."),
                    QMessageBox::Ok, this);
    box.setObjectName("msgNotSaved");
    box.setInformativeText(reason + QStringLiteral("\n\nThe choices made in this session will not be there "
                                                   "at the next start."));
    // Plain text keeps characters in the path from being read as rich text.
    box.setTextFormat(Qt::PlainText);  // the reason holds a path
    // message_ is a QPointer, so CloseMessage can reach the box while exec() blocks, and it
    // becomes null if the box is destroyed.
    message_ = &box;
    WindowTrace("message", (box.text() + QLatin1Char(' ') + reason).toStdString());
    box.exec();
    // The box is a local that is about to be destroyed, so the pointer is cleared right after
    // exec() returns.
    message_ = nullptr;
}

bool ClientWindow::CloseMessage() {
    if (message_ == nullptr) return false;
    // Ends the box's exec() with Ok, just as its button would.
    message_->done(QMessageBox::Ok);
    return true;
}

void ClientWindow::closeEvent(QCloseEvent* event) {
    // closing is emitted only on the first close event, even if more close events arrive.
    if (!closed_) {
        closed_ = true;
        emit closing();
    }
    QMainWindow::closeEvent(event);
}

}  // namespace kv
