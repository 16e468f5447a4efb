#include "desktop/window_frame.h"

#include <QMap>
#include <QSettings>
#include <QWidget>

#include "common/atomic_file.h"

namespace kv {
namespace {

// Every character as a hexadecimal escape, which the INI reader turns back into that character: no
// byte of a geometry can then be taken for a separator, a quote or a comment.
void AppendEscaped(std::string& out, const QString& text) {
    static const char kHex[] = "0123456789abcdef";
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        out += "\\x";
        if (u > 0xff) {
            out += kHex[(u >> 12) & 0xf];
            out += kHex[(u >> 8) & 0xf];
        }
        out += kHex[(u >> 4) & 0xf];
        out += kHex[u & 0xf];
    }
}

// One "key=value" line of the INI text; values other than bytes and texts are never ours.
bool AppendEntry(std::string& out, const QString& name, const QVariant& value) {
    QString text;
    if (value.typeId() == QMetaType::QByteArray)
        text = "@ByteArray(" + QString::fromLatin1(value.toByteArray()) + ")";
    else if (value.typeId() == QMetaType::QString)
        text = value.toString();
    else
        return false;
    out += name.toStdString() + "=";
    AppendEscaped(out, text);
    out += "\n";
    return true;
}

// The INI text of `values` ("section/name" keys, or bare names for [General]).
std::string IniText(const QMap<QString, QVariant>& values) {
    QMap<QString, QMap<QString, QVariant>> sections;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const qsizetype slash = it.key().indexOf('/');
        const QString section = slash < 0 ? QStringLiteral("General") : it.key().left(slash);
        // Deeper levels are written with backslashes, as the reader expects them.
        QString name = slash < 0 ? it.key() : it.key().mid(slash + 1);
        sections[section][name.replace('/', '\\')] = it.value();
    }
    std::string out;
    for (auto s = sections.begin(); s != sections.end(); ++s) {
        std::string lines;
        for (auto e = s->begin(); e != s->end(); ++e) AppendEntry(lines, e.key(), e.value());
        if (!lines.empty()) out += (out.empty() ? "[" : "\n[") + s.key().toStdString() + "]\n" + lines;
    }
    return out;
}

}  // namespace

void RestoreWindowFrame(QWidget& window, const QString& iniPath, const QString& key) {
    if (iniPath.isEmpty()) return;
    const QSettings frame(iniPath, QSettings::IniFormat);
    const QByteArray geometry = frame.value(key).toByteArray();
    if (!geometry.isEmpty()) window.restoreGeometry(geometry);
}

QString SaveWindowFrame(const QWidget& window, const QString& iniPath, const QString& key) {
    if (iniPath.isEmpty()) return {};
    QMap<QString, QVariant> values;
    {
        const QSettings old(iniPath, QSettings::IniFormat);
        for (const QString& k : old.allKeys()) values[k] = old.value(k);
    }
    values[key] = window.saveGeometry();
    const std::string error = WriteFileAtomically(iniPath.toStdString(), IniText(values), 0600);
    return QString::fromStdString(error);
}

}  // namespace kv
