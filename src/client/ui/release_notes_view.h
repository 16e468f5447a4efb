// The release-notes view: a read-only rich-text view the update check fills. It never navigates, loads
// nothing from outside its document and runs no scripts: a link click stays on the page. A link whose
// address contains "http" goes to the desktop's browser (through the opener, replaceable for tests); any
// other link is ignored. Main thread only.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <string>

namespace kv {

class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
  public:
    // Opens an address in the desktop's browser (the process helper's opener is DesktopOpener()).
    using Opener = std::function<void(const std::string& url)>;

    explicit ReleaseNotesView(QWidget* parent = nullptr);

    void SetOpener(Opener opener) { opener_ = std::move(opener); }
    static Opener DesktopOpener();
    // The notes as HTML; marks the view as holding notes.
    void SetNotes(const QString& html);
    bool HasNotes() const { return hasNotes_; }
    void SetHasNotes(bool has) { hasNotes_ = has; }

    // What a link click does: true when the address is one for the browser.
    bool FollowLink(const QUrl& url);

    // Nothing outside the document is fetched: images and style sheets by address stay empty.
    QVariant loadResource(int type, const QUrl& name) override;

  protected:
    // A link never replaces the page.
    void doSetSource(const QUrl& name, QTextDocument::ResourceType type) override;

  private:
    Opener opener_;
    bool hasNotes_ = false;
};

}  // namespace kv
