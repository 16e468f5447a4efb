#include "client/update/update_feed.h"

#include <QHash>
#include <QXmlStreamReader>
#include <stdexcept>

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

// Moves to the next start element, refusing any document type declaration or entity on the way.
// False at the end of the enclosing element or document.
bool NextChild(QXmlStreamReader& xml) {
    while (!xml.atEnd()) {
        switch (xml.readNext()) {
            case QXmlStreamReader::DTD:
                throw FeedError("A document type declaration is not allowed in the update feed");
            case QXmlStreamReader::EntityReference:
                throw FeedError("An entity reference is not allowed in the update feed");
            case QXmlStreamReader::StartElement:
                return true;
            case QXmlStreamReader::EndElement:
                return false;
            default:
                break;
        }
    }
    if (xml.hasError()) Fail(xml);
    return false;
}

// The text of each direct child of "info", the first of each name.
QHash<QString, QString> ReadInfo(QXmlStreamReader& xml) {
    QHash<QString, QString> values;
    while (NextChild(xml)) {
        const QString name = xml.name().toString();
        const QString text = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        if (xml.hasError()) Fail(xml);
        if (!values.contains(name)) values.insert(name, text.trimmed());
    }
    return values;
}

// Reads the whole document (so that a fault anywhere in it counts) and returns the values of the
// first "info" child of the root.
QHash<QString, QString> ReadFeed(const QByteArray& bytes) {
    QXmlStreamReader xml(QString::fromUtf8(bytes));
    if (!NextChild(xml)) throw FeedError("The update feed has no root element");
    bool found = false;
    QHash<QString, QString> values;
    while (NextChild(xml)) {
        if (!found && xml.name() == QLatin1String("info")) {
            values = ReadInfo(xml);
            found = true;
        } else {
            xml.skipCurrentElement();
            if (xml.hasError()) Fail(xml);
        }
    }
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::DTD)
            throw FeedError("A document type declaration is not allowed");
    }
    if (xml.hasError()) Fail(xml);
    if (!found) throw FeedError("Node \"info\" not found");
    return values;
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
        const QHash<QString, QString> v = ReadFeed(bytes);
        r.aDate = WholeNumber(v.value(QStringLiteral("datetime")));
        r.aURL = v.value(QStringLiteral("url"));
        QString notes = v.value(QStringLiteral("content-1033"));
        const int a = WholeNumber(v.value(QStringLiteral("fileversionA")));
        const int b = WholeNumber(v.value(QStringLiteral("fileversionB")));
        const int c = WholeNumber(v.value(QStringLiteral("fileversionC")));
        r.aSHA256 = v.value(QStringLiteral("sha256"));
        notes.remove(u'\t');
        notes.replace(u'\n', QStringLiteral("\r\n"));
        r.aText = notes;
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
