/*
 * Turns a right-hand item into its tag string and back. Decoding refuses anything that is not
 * exactly a text, one line feed and a decimal colour within 32 bits.
 */
#include "desktop/right_item.h"

#include <QStringList>

namespace kv {

QString EncodeRightItem(const TRightItem& item) {
    return item.aText + QLatin1Char('\n') + QString::number(item.aColor);
}

std::optional<TRightItem> DecodeRightItem(const QString& tagString) {
    const QStringList parts = tagString.split(QLatin1Char('\n'));
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty()) return std::nullopt;
    // Every character must be a digit, so signs, blanks and points are refused before any
    // conversion.
    for (const QChar c : parts[1])
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qulonglong value = parts[1].toULongLong(&ok);
    // ok is false when the number overflows qulonglong; the bound also refuses anything past 32
    // bits, such as 4294967296.
    if (!ok || value > 0xFFFFFFFFull) return std::nullopt;
    return TRightItem{parts[0], static_cast<Argb>(value)};
}

}  // namespace kv
