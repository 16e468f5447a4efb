/*
 * Builds the public-server dialog, opens it without blocking through ExecuteDialog, and hands the
 * chosen host to the caller's callback once the dialog finishes. A Connect click stores the host
 * for the chosen index in FHostToConnect and then accepts. The finished handler reads that host
 * and saves the index only on Accepted, so every other ending hands back an empty text. gCurrent
 * tracks the open dialog for Current(), and an appearance observer, when there is one, repatches
 * the look on any style change.
 */
#include "client/ui/public_server_dialog.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

#include "client/ui/public_servers.h"
#include "desktop/appearance_observer.h"
#include "desktop/combo_box.h"
#include "desktop/fonts.h"
#include "desktop/form_patcher.h"

namespace kv {
namespace {

// QPointer turns null once the self-deleting dialog is destroyed, so Current() then returns null.
QPointer<PublicServerDialog> gCurrent;

}  // namespace

QString PublicServerNotice() {
    const QString warn = QString::fromUtf8("\xE2\x9A\xA0 ");
    const QStringList paragraphs = {
        "Korvelant public servers let you run quick WAN tests without setting up your own server. Use them "
        "only if you understand the limitations listed below. These servers are for convenience only!",
        warn +
            "Results reflect your Internet route, not your LAN or Wi-Fi performance. Throughput depends on "
            "public server load and may be lower or inconsistent.",
        warn +
            "When using IPv4 behind NAT, expect 100% UDP downlink loss unless the client has a public IPv4 "
            "address. Use IPv6 servers if your network supports IPv6.",
        warn +
            "Availability and performance of public servers are not guaranteed. We provide them on an "
            "\"as is\" basis, without any warranties or support.",
        warn +
            "After 15 testing cycles, Korvelant Client will disconnect from the public server. You can "
            "reconnect if needed.",
        warn + "For accurate testing, run your own local server."};
    // Six paragraphs joined this way give five "\n\n" separators.
    return paragraphs.join("\n\n");
}

PublicServerDialog::PublicServerDialog(QWidget* owner) : QDialog(owner) {
    setObjectName("frmPublicServerDialog");
    setWindowTitle("Public Test Servers");
    // With this attribute the dialog is deleted after it closes, so the caller must not keep the
    // returned pointer past the answer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 16, 20, 16);
    lblTitle_ = new QLabel("Public Test Servers", this);
    lblTitle_->setObjectName("lblTitle");
    column->addWidget(lblTitle_);
    memWarn_ = new QPlainTextEdit(this);
    memWarn_->setObjectName("memWarn");
    memWarn_->setReadOnly(true);
    memWarn_->setPlainText(PublicServerNotice());
    column->addWidget(memWarn_, 1);
    lblSelect_ = new QLabel("I understand and I'd like to connect to a public test server:", this);
    lblSelect_->setObjectName("lblSelect");
    column->addWidget(lblSelect_);
    auto* row = new QHBoxLayout;
    auto* servers = new ComboBox(this);
    for (const char* text : kPublicServerTexts) servers->AddItem(text);
    cbPubServer_ = servers;
    cbPubServer_->setObjectName("cbPubServer");
    row->addWidget(cbPubServer_, 1);
    btnCancel_ = new QPushButton("Cancel", this);
    btnCancel_->setObjectName("btnCancel");
    btnConnect_ = new QPushButton("Connect", this);
    btnConnect_->setObjectName("btnConnect");
    btnConnect_->setDefault(true);
    row->addWidget(btnCancel_);
    row->addWidget(btnConnect_);
    column->addLayout(row);

    // The host comes from the index selected at the moment of the click, before accept() ends the
    // dialog.
    connect(btnConnect_, &QPushButton::clicked, this, [this] {
        FHostToConnect = QString::fromStdString(GetPublicServerHost(cbPubServer_->currentIndex()));
        accept();
    });
    connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    setFixedSize(kWidth, kHeight);
}

PublicServerDialog* PublicServerDialog::ExecuteDialog(QWidget* owner, Answer answer) {
    auto* dialog = new PublicServerDialog(owner);
    // false marks the first patch of a new window; the observer's later calls pass true.
    dialog->ApplyLook(false);
    // A dialog is a window of its own: the owner's repatching does not reach it.
    if (AppearanceObserver* observer = AppearanceObserver::Instance())
        connect(observer, &AppearanceObserver::styleChanged, dialog, [dialog](StyleChange change) {
            if (change.Any()) dialog->ApplyLook(true);
        });
    // Preselects the last confirmed server, which is 0 until one has been confirmed.
    dialog->cbPubServer_->setCurrentIndex(LastPublicServerIndex());
    connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
        QString host;
        // Only an accepted dialog saves its index, so choosing index 2 and then cancelling keeps
        // the earlier index.
        if (result == QDialog::Accepted) {
            host = dialog->FHostToConnect;
            SetLastPublicServerIndex(dialog->cbPubServer_->currentIndex());
        }
        // An empty callback is skipped, so a caller may pass none.
        if (answer) answer(host);
    });
    gCurrent = dialog;
    // open() returns at once; the answer comes later through finished.
    dialog->open();
    return dialog;
}

void PublicServerDialog::ApplyLook(bool repatch) {
    PatchFormControls(this, kPatchSizeDelta, repatch);
    memWarn_->document()->setDocumentMargin(4);
    QFont noticeFont(Fonts().SystemFontFamily);
    noticeFont.setPixelSize(14);
    memWarn_->setFont(noticeFont);
    QFont titleFont = lblTitle_->font();
    titleFont.setBold(true);
    lblTitle_->setFont(titleFont);
}

PublicServerDialog* PublicServerDialog::Current() {
    return gCurrent.data();
}

void PublicServerDialog::keyPressEvent(QKeyEvent* event) {
    // Accepting the event keeps Escape from reaching other widgets; reject() then ends the dialog
    // with the empty answer.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        reject();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kv
