/*
 * Reads "description|pattern|description|pattern" filter strings. PatternExtensions turns one
 * pattern into its extensions, and both ParseFileFilter and NameFilters build on it, so they agree
 * on which patterns count. ApplyDefaultExt works on its own, on a chosen path.
 */
#include "desktop/file_filter.h"

namespace kv {
namespace {

// Drops surrounding space and one trailing ';': "htm; " gives "htm".
QString TrimmedPart(const QString& part) {
    QString text = part.trimmed();
    if (text.endsWith(QLatin1Char(';'))) text.chop(1);
    return text;
}

// Splitting "*.htm; *.html" at "*." gives "", "htm; " and "html", so the result is "htm" and
// "html". Only the exact pattern "*.*" counts as every type.
QStringList PatternExtensions(const QString& pattern) {
    if (pattern == QStringLiteral("*.*") || !pattern.startsWith(QStringLiteral("*."))) return {};
    QStringList extensions;
    for (const QString& part : pattern.split(QStringLiteral("*."))) {
        if (part.trimmed().isEmpty()) continue;
        const QString ext = TrimmedPart(part);
        if (!ext.isEmpty()) extensions << ext;
    }
    return extensions;
}

}  // namespace

QStringList ParseFileFilter(const QString& filter) {
    QStringList extensions;
    const QStringList items = filter.split(QLatin1Char('|'));
    // Patterns sit at odd indices; a last description with no pattern after it is skipped.
    for (qsizetype i = 1; i < items.size(); i += 2) extensions << PatternExtensions(items[i]);
    return extensions;
}

QStringList NameFilters(const QString& filter) {
    QStringList filters;
    const QStringList items = filter.split(QLatin1Char('|'));
    for (qsizetype i = 1; i < items.size(); i += 2) {
        // The description is cut before '(' so that its own glob list is replaced by the one built
        // from the pattern.
        QString description = items[i - 1];
        const qsizetype paren = description.indexOf(QLatin1Char('('));
        if (paren >= 0) description.truncate(paren);
        QStringList globs;
        for (const QString& ext : PatternExtensions(items[i])) globs << QStringLiteral("*.") + ext;
        // A pattern with no extensions ("*.*", or one not starting with "*.") lists every file.
        if (globs.isEmpty()) globs << QStringLiteral("*");
        filters << description.trimmed() + QStringLiteral(" (") + globs.join(QLatin1Char(' ')) +
                       QLatin1Char(')');
    }
    return filters;
}

QString ApplyDefaultExt(const QString& path, const QString& defaultExt) {
    // With no '/' the index is -1 and +1 gives 0, so the whole path is the name; dots in folder
    // names play no part.
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    // Any dot in the name counts as an extension, so "report.csv" keeps its own.
    if (defaultExt.isEmpty() || name.isEmpty() || name.contains(QLatin1Char('.'))) return path;
    return defaultExt.startsWith(QLatin1Char('.')) ? path + defaultExt : path + QLatin1Char('.') + defaultExt;
}

}  // namespace kv
