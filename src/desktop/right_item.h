// The right-hand text of a popup menu item, kept in the item's TagString as the text, a line feed and the
// colour as an unsigned decimal number ("Mbit/s\n4286611584"). Pure functions.
#pragma once

#include <QString>
#include <optional>

#include "desktop/colors.h"

namespace kv {

struct TRightItem {
    QString aText;
    Argb aColor = 0;
    bool operator==(const TRightItem&) const = default;
};

QString EncodeRightItem(const TRightItem& item);
// None unless the text splits into exactly two parts at the line feed, the first is not empty and the
// second is whole decimal digits (no sign, no blanks) of at most 0xFFFFFFFF.
std::optional<TRightItem> DecodeRightItem(const QString& tagString);

}  // namespace kv
