/*
 * Turns plain release-note text into one complete HTML page. ReleaseNotesToHTML normalizes line
 * breaks, splits the text into lines and groups them into paragraphs and bullet items. Each
 * paragraph or item goes through LinkifyText, which escapes the text between matched addresses
 * with HTMLEscape and the link targets with HTMLAttrEscape; both rest on EscapeEach. The body is
 * then passed through FixLinkPunctuation and wrapped in PageHead's styled header. The list state,
 * an open flag and the pending item text, lives only inside one ReleaseNotesToHTML call.
 */
#include "client/update/release_notes.h"

#include <QRegularExpression>
#include <QStringList>
#include <string_view>

#include "common/html_escape.h"

namespace kv {
namespace {

// Any UTF-16 unit at or below the space counts as blank, control characters included. This differs
// from QChar::isSpace, so a non-breaking space, for example, is kept.
bool IsBlank(QChar c) {
    return c.unicode() <= u' ';
}

QString TrimRight(const QString& s) {
    // Walks back from the end past blanks; an all-blank string ends at 0 and gives an empty
    // string.
    qsizetype end = s.size();
    while (end > 0 && IsBlank(s[end - 1])) --end;
    return s.left(end);
}

QString Trim(const QString& s) {
    // Trimming the right first means the left scan is bounded by what remains, e.g. "  a " becomes
    // "  a" and then "a".
    const QString right = TrimRight(s);
    qsizetype start = 0;
    while (start < right.size() && IsBlank(right[start])) ++start;
    return right.mid(start);
}

QString EscapeEach(const QString& text, HtmlPlace place) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        // An empty entity means the unit needs no replacement and is copied as it is; otherwise
        // the entity text is appended as Latin-1.
        const std::string_view entity = HtmlEntityFor(c.unicode(), place);
        if (entity.empty())
            out += c;
        else
            out += QLatin1String(entity.data(), static_cast<qsizetype>(entity.size()));
    }
    return out;
}

QString Item(const QString& pending) {
    // The pending text is trimmed again and linkified; an empty pending text still gives
    // "<li></li>".
    return QStringLiteral("<li>") + LinkifyText(Trim(pending)) + QStringLiteral("</li>");
}

// The three colours are written through ColorToHTML, so only their red, green and blue bytes reach
// the style.
QString PageHead(NotesColor text, NotesColor background, NotesColor link) {
    return QStringLiteral(
               "<!doctype html><html><head><meta charset=\"utf-8\"><style>body{font-family:-apple-system,"
               "Helvetica,Arial,sans-serif;font-size:14px;line-height:1.5;padding:12px;margin:0;"
               "background-color:") +
           ColorToHTML(background) + QStringLiteral(";color:") + ColorToHTML(text) +
           QStringLiteral(
               "}p{margin:0 0 8px 0}ul{margin:0 0 8px 20px;padding:0}li{margin-bottom:4px}a{color:") +
           ColorToHTML(link) + QStringLiteral(";text-decoration:underline}</style></head><body>");
}

}  // namespace

QString ColorToHTML(NotesColor color) {
    // Each byte is shifted out and printed as two zero-padded hex digits, then upper-cased, e.g.
    // 0x00010a0f gives "#010A0F" (the alpha byte is ignored).
    return QStringLiteral("#%1%2%3")
        .arg((color >> 16) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg((color >> 8) & 0xFF, 2, 16, QLatin1Char('0'))
        .arg(color & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString HTMLEscape(const QString& text) {
    return EscapeEach(text, HtmlPlace::Text);
}

QString HTMLAttrEscape(const QString& text) {
    return EscapeEach(text, HtmlPlace::Attribute);
}

QString LinkifyText(const QString& text) {
    static const QRegularExpression address(
        QStringLiteral("\\b((?:https?|ftp)://[^\\s<>\"'(){}\\[\\]]+|www\\.[^\\s<>\"'(){}\\[\\]]+)"));
    QString out;
    qsizetype pos = 0;
    for (auto it = address.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // The plain stretch before this match is escaped as text.
        out += HTMLEscape(text.mid(pos, m.capturedStart(0) - pos));
        const QString url = m.captured(1);
        const QString target = url.startsWith(QStringLiteral("www."), Qt::CaseInsensitive)
                                   ? QStringLiteral("http://") + url
                                   : url;
        out += QStringLiteral("<a href=\"") + HTMLAttrEscape(target) + QStringLiteral("\">") +
               HTMLEscape(url) + QStringLiteral("</a>");
        // The next plain stretch starts right after this match, and the text after the last match
        // is escaped below.
        pos = m.capturedEnd(0);
    }
    out += HTMLEscape(text.mid(pos));
    return out;
}

QString NormalizeLineBreaks(const QString& text) {
    QString s = text;
    // CR LF is replaced first so it becomes one LF rather than two; then any lone CR is replaced.
    // For example, "a\r\nb\rc" becomes "a\nb\nc".
    s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    s.replace(u'\r', u'\n');
    return s;
}

QString FixLinkPunctuation(const QString& html) {
    // Matches a link whose target and text each end in "." or ")". The character put behind the
    // link is the one from the target, e.g. <a href="x)">x)</a> becomes <a href="x">x</a>).
    static const QRegularExpression caught(QStringLiteral("<a href=\"([^\"]+?)([.)])\">([^<]+?)([.)])</a>"),
                                           QRegularExpression::CaseInsensitiveOption);
    QString s = html;
    s.replace(caught, QStringLiteral("<a href=\"\\1\">\\3</a>\\2"));
    return s;
}

QString ReleaseNotesToHTML(const QString& text, NotesColor textColor, NotesColor backgroundColor,
                           NotesColor linkColor) {
    QString body;
    bool inList = false;
    QString pending;
    for (const QString& raw : NormalizeLineBreaks(text).split(u'\n')) {
        // Only the right side is trimmed, so "  * x" does not start with "*" and is read as a
        // continuation or a paragraph.
        const QString line = TrimRight(raw);
        // A blank line closes an open list, emitting its pending item even when empty, or else
        // adds an empty paragraph. For example, "\n\n" splits into three empty lines and gives
        // three "<p></p>".
        if (line.isEmpty()) {
            if (inList) {
                body += Item(pending) + QStringLiteral("</ul>");
                pending.clear();
                inList = false;
            } else {
                body += QStringLiteral("<p></p>");
            }
        } else if (line.startsWith(u'*')) {
            // A new "*" line either flushes the previous item or opens the list; the text after
            // the star becomes the new pending item.
            if (inList) {
                body += Item(pending);
            } else {
                body += QStringLiteral("<ul>");
                inList = true;
            }
            pending = Trim(line.mid(1));
        } else if (inList) {
            // Continuation lines are joined with one space, e.g. "* first\n  second line" gives
            // "first second line".
            if (!pending.isEmpty()) pending += u' ';
            pending += Trim(line);
        } else {
            // A paragraph keeps its leading blanks; only the right side was trimmed.
            body += QStringLiteral("<p>") + LinkifyText(line) + QStringLiteral("</p>");
        }
    }
    // A list still open at the end is closed even when its last item is empty.
    if (inList) {
        // Here, unlike at a blank line, an empty item is dropped, so "*" alone gives "<ul></ul>".
        if (!pending.isEmpty()) body += Item(pending);
        body += QStringLiteral("</ul>");
    }
    // Punctuation is fixed once over the whole body, after every paragraph and item has been
    // linkified.
    return PageHead(textColor, backgroundColor, linkColor) + FixLinkPunctuation(body) +
           QStringLiteral("</body></html>");
}

}  // namespace kv
