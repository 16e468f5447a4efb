#include "client/update/update_feed.h"

#include <QHash>
#include <QXmlStreamReader>
#include <stdexcept>
#include <string>

namespace kv {
namespace {

struct FeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

int WholeNumber(const QString& text) {
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    if (!ok) throw FeedError(("'" + text + "' is not a valid integer value").toStdString());
    return value;
}

void Fail(QXmlStreamReader& xml) {
    throw FeedError(xml.errorString().toStdString());
}

// Walks the whole document once (so that a fault anywhere in it counts), keeping the text of each direct
// child of the root's first "info" element, the first of each name, child elements' text included. The
// walk keeps its own depth instead of recursing, so no nesting can exhaust the stack; a feed nested deeper
// than kMaxFeedDepth is refused.
class FeedWalk {
  public:
    explicit FeedWalk(const QByteArray& bytes) : xml_(QString::fromUtf8(bytes)) {}

    QHash<QString, QString> Run() {
        while (!xml_.atEnd()) step(xml_.readNext());
        if (xml_.hasError()) Fail(xml_);
        if (!rootSeen_) throw FeedError("The update feed has no root element");
        if (!found_) throw FeedError("Node \"info\" not found");
        return values_;
    }

  private:
    static constexpr int kInfoDepth = 2;   // root = 1
    static constexpr int kValueDepth = 3;  // the children of "info"

    void step(QXmlStreamReader::TokenType token) {
        switch (token) {
            case QXmlStreamReader::DTD:
                throw FeedError("A document type declaration is not allowed in the update feed");
            case QXmlStreamReader::EntityReference:
                throw FeedError("An entity reference is not allowed in the update feed");
            case QXmlStreamReader::StartElement:
                return open();
            case QXmlStreamReader::EndElement:
                return close();
            case QXmlStreamReader::Characters:
                if (inInfo_ && depth_ >= kValueDepth) text_ += xml_.text();
                return;
            default:
                return;
        }
    }
    void open() {
        if (++depth_ > kMaxFeedDepth)
            throw FeedError(
                ("The update feed is nested deeper than " + std::to_string(kMaxFeedDepth) + " elements")
                    .c_str());
        rootSeen_ = true;
        if (depth_ == kInfoDepth && !found_ && xml_.name() == QLatin1String("info")) inInfo_ = true;
        if (inInfo_ && depth_ == kValueDepth) {
            name_ = xml_.name().toString();
            text_.clear();
        }
    }
    void close() {
        if (inInfo_ && depth_ == kValueDepth && !values_.contains(name_))
            values_.insert(name_, text_.trimmed());
        if (inInfo_ && depth_ == kInfoDepth) {
            inInfo_ = false;
            found_ = true;
        }
        --depth_;
    }

    QXmlStreamReader xml_;
    QHash<QString, QString> values_;
    QString name_;
    QString text_;
    int depth_ = 0;
    bool rootSeen_ = false;
    bool inInfo_ = false;
    bool found_ = false;
};

// Release notes are laid out on the main thread: far longer ones would freeze the window, so the text is
// cut at kMaxReleaseNotesChars.
QString CappedNotes(QString notes) {
    if (notes.size() <= kMaxReleaseNotesChars) return notes;
    notes.truncate(kMaxReleaseNotesChars);
    return notes + QStringLiteral("\r\n…");
}

}  // namespace

bool IsSha256Text(const QString& digest) {
    if (digest.size() != 64) return false;
    for (QChar c : digest) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) return false;
    }
    return true;
}

TParsedResult ParseUpdateInfo(const QByteArray& bytes, const QString& runningVersion) {
    TParsedResult r;
    r.aSuccess = true;
    try {
        if (bytes.size() > kMaxFeedBytes) throw FeedError("The update feed is larger than 1 MiB");
        const QHash<QString, QString> v = FeedWalk(bytes).Run();
        r.aDate = WholeNumber(v.value(QStringLiteral("datetime")));
        r.aURL = v.value(QStringLiteral("url"));
        QString notes = v.value(QStringLiteral("content-1033"));
        const int a = WholeNumber(v.value(QStringLiteral("fileversionA")));
        const int b = WholeNumber(v.value(QStringLiteral("fileversionB")));
        const int c = WholeNumber(v.value(QStringLiteral("fileversionC")));
        r.aSHA256 = v.value(QStringLiteral("sha256"));
        notes.remove(u'\t');
        notes.replace(u'\n', QStringLiteral("\r\n"));
        r.aText = CappedNotes(notes);
        r.aVersion = QStringLiteral("%1.%2.%3").arg(a).arg(b).arg(c);
        const int running = WholeNumber(runningVersion.section(u'.', -1));
        r.aNewerFound = running < c;
    } catch (const FeedError& e) {
        r.aSuccess = false;
        r.aText = QString::fromStdString(e.what());
    }
    return r;
}

}  // namespace kv
