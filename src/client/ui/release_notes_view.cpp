/*
 * Sets up a text browser that never follows links itself: clicks go to FollowLink, which hands
 * addresses containing "http" to the opener, and every resource request returns empty.
 */
#include "client/ui/release_notes_view.h"

#include "common/process_helper.h"

namespace kv {

ReleaseNotesView::ReleaseNotesView(QWidget* parent) : QTextBrowser(parent) {
    setObjectName("releaseNotes");
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setReadOnly(true);
    opener_ = DesktopOpener();
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { FollowLink(url); });
}

void ReleaseNotesView::SetNotes(const QString& html) {
    setHtml(html);
    hasNotes_ = true;
}

ReleaseNotesView::Opener ReleaseNotesView::DesktopOpener() {
    return [](const std::string& url) { TRuvoProcessHelper::ShellFolderOrFileOrURLNew(url); };
}

void ReleaseNotesView::doSetSource(const QUrl&, QTextDocument::ResourceType) {}

bool ReleaseNotesView::FollowLink(const QUrl& url) {
    const std::string text = url.toString(QUrl::FullyEncoded).toStdString();
    // The view's own content and about: addresses stay here; web addresses go to the browser.
    if (text.find("http") == std::string::npos) return false;
    // With no opener set, the link still counts as one for the browser and the method returns
    // true.
    if (opener_) opener_(text);
    return true;
}

QVariant ReleaseNotesView::loadResource(int, const QUrl&) {
    return {};
}

}  // namespace kv
