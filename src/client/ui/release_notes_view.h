// The release-notes view: a read-only rich-text view the update check fills. It never navigates, loads
// nothing from the network and runs no scripts: a click on a link whose address contains "http" hands the
// address to the desktop's browser and the view stays on its page; any other link is ignored. Whether
// notes were put into it decides whether the About page shows it. Main thread only.
#pragma once

#include <QTextBrowser>
#include <functional>
#include <string>

namespace kv {

class ReleaseNotesView : public QTextBrowser {
    Q_OBJECT
  public:
    // Opens an address in the desktop's browser; the default is the process helper's opener.
    using Opener = std::function<void(const std::string& url)>;

    explicit ReleaseNotesView(QWidget* parent = nullptr);

    void SetOpener(Opener opener) { opener_ = std::move(opener); }
    // The notes as HTML; marks the view as holding notes.
    void SetNotes(const QString& html);
    bool HasNotes() const { return hasNotes_; }
    void SetHasNotes(bool has) { hasNotes_ = has; }

    // What a link click does: true when the address went to the browser.
    bool FollowLink(const QUrl& url);

  protected:
    // Nothing outside the document is fetched: images and style sheets by address stay empty.
    QVariant loadResource(int type, const QUrl& name) override;

  private:
    Opener opener_;
    bool hasNotes_ = false;
};

}  // namespace kv
