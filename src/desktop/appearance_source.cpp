/*
 * Reads light/dark and the accent from the desktop portal's Settings interface over D-Bus. Read
 * first asks ReadAll for the whole appearance namespace and falls back to one Read call per key.
 * Each value is unwrapped from nested variants and converted by DarkFromColorScheme or
 * AccentFromPortal. A key that gets no usable answer keeps its default. The constructor subscribes
 * to SettingChanged, which becomes the changed signal for the two keys.
 * MakeDesktopAppearanceSource prefers a valid environment override over the portal.
 */
#include "desktop/appearance_source.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <cmath>
#include <cstdio>

namespace kv {
namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kAccentColor = QStringLiteral("accent-color");

// Read answers a variant inside a variant; ReadOne and the signal one level less.
QVariant Unwrapped(QVariant value) {
    // At most four levels are unwrapped; a value wrapped deeper stays a QDBusVariant and then
    // converts as unreadable.
    for (int depth = 0; depth < 4 && value.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    return value;
}

void TakeKey(Appearance& appearance, const QString& key, const QVariant& value) {
    // Any other key leaves the appearance untouched.
    if (key == kColorScheme) appearance.dark = DarkFromColorScheme(value);
    if (key == kAccentColor) appearance.accent = AccentFromPortal(value);
}

QDBusMessage Call(QDBusConnection& bus, const QString& method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(args);
    // Blocks the calling thread for up to kCallTimeoutMs (1000 ms); a timeout or error comes back
    // as an error message, which callers reject by its type.
    return bus.call(call, QDBus::Block, PortalAppearanceSource::kCallTimeoutMs);
}

}  // namespace

bool DarkFromColorScheme(const QVariant& value) {
    const QVariant v = Unwrapped(value);
    bool ok = false;
    // A string such as "dark" fails the conversion, and ok stays false; 0, 2 and other numbers
    // convert but are not 1.
    const uint scheme = v.toUInt(&ok);
    return ok && scheme == 1;
}

std::optional<Argb> AccentFromPortal(const QVariant& value) {
    const QVariant v = Unwrapped(value);
    // The structure arrives still marshalled as a QDBusArgument; a plain double or any other form
    // gives no accent.
    if (v.metaType() != QMetaType::fromType<QDBusArgument>()) return std::nullopt;
    const QDBusArgument arg = v.value<QDBusArgument>();
    // Only exactly three doubles are read; any other structure gives no accent.
    if (arg.currentSignature() != QStringLiteral("(ddd)")) return std::nullopt;
    double rgb[3] = {};
    arg.beginStructure();
    arg >> rgb[0] >> rgb[1] >> rgb[2];
    arg.endStructure();
    int channel[3] = {};
    for (int i = 0; i < 3; ++i) {
        if (!(rgb[i] >= 0.0 && rgb[i] <= 1.0)) return std::nullopt;  // also refuses NaN
        // Example: (0, 0.478, 1) gives 0, 0.478 × 255 = 121.89, which rounds to 122 (0x7A), and
        // 255, so the accent becomes 0xFF007AFF.
        channel[i] = static_cast<int>(std::lround(rgb[i] * 255.0));
    }
    // Alpha is always full, so a read accent is never the 0 that means no accent.
    return MakeArgb(255, channel[0], channel[1], channel[2]);
}

PortalAppearanceSource::PortalAppearanceSource(QDBusConnection bus, QObject* parent)
    : AppearanceSource(parent), bus_(std::move(bus)) {
    // QtDBus knows its own types only after their first use, and refuses a slot taking one before that.
    QDBusMetaType::typeToSignature(QMetaType::fromType<QDBusVariant>());
    // QtDBus finds the slot by its exact signature text, so it keeps Qt's own spelling, without blanks.
    // clang-format off
    if (bus_.isConnected())
        bus_.connect(kService, kPath, kInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(OnSettingChanged(QString,QString,QDBusVariant)));
    // clang-format on
}

Appearance PortalAppearanceSource::Read() {
    Appearance appearance;
    // Without a connection no call is made, and the default light appearance without an accent is
    // returned.
    if (!bus_.isConnected()) return appearance;
    // A ReadAll reply of the right shape counts as success even when it lacks a key; then that key
    // keeps its default and is not asked for again.
    if (!ReadAll(appearance)) ReadKeys(appearance);
    return appearance;
}

bool PortalAppearanceSource::ReadAll(Appearance& appearance) {
    const QDBusMessage reply = Call(bus_, QStringLiteral("ReadAll"), {QStringList{kNamespace}});
    // An error reply, a timeout or an unexpected argument count means the portal lacks ReadAll.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 1) return false;
    const QVariant all = reply.arguments().first();
    if (all.metaType() != QMetaType::fromType<QDBusArgument>()) return false;
    const QDBusArgument arg = all.value<QDBusArgument>();
    // Namespace mapped to a map from key to variant; any other shape is refused.
    if (arg.currentSignature() != QStringLiteral("a{sa{sv}}")) return false;
    arg.beginMap();
    while (!arg.atEnd()) {
        QString nameSpace;
        QVariantMap values;
        arg.beginMapEntry();
        arg >> nameSpace >> values;
        arg.endMapEntry();
        // Entries for other namespaces are skipped.
        if (nameSpace != kNamespace) continue;
        for (auto it = values.cbegin(); it != values.cend(); ++it) TakeKey(appearance, it.key(), it.value());
    }
    arg.endMap();
    return true;
}

void PortalAppearanceSource::ReadKeys(Appearance& appearance) {
    // Two blocking calls in turn; a key whose call fails keeps its default.
    for (const QString& key : {kColorScheme, kAccentColor}) {
        const QDBusMessage reply = Call(bus_, QStringLiteral("Read"), {kNamespace, key});
        if (reply.type() == QDBusMessage::ReplyMessage && reply.arguments().size() == 1)
            TakeKey(appearance, key, reply.arguments().first());
    }
}

void PortalAppearanceSource::OnSettingChanged(const QString& nameSpace, const QString& key,
                                              const QDBusVariant&) {
    // The new value is ignored; the observer rereads both keys through Read.
    if (nameSpace == kNamespace && (key == kColorScheme || key == kAccentColor)) emit changed();
}

std::unique_ptr<AppearanceSource> MakeDesktopAppearanceSource() {
    const QByteArray text = qgetenv("KORVELANT_APPEARANCE");
    if (!text.isEmpty()) {
        // An invalid override is reported on stderr and the portal is used instead.
        if (const auto fixed = ParseAppearanceOverride(text.toStdString()))
            return std::make_unique<FixedAppearanceSource>(*fixed);
        std::fprintf(stderr, "KORVELANT_APPEARANCE: expected dark or light, optionally \",accent\"\n");
    }
    return std::make_unique<PortalAppearanceSource>(QDBusConnection::sessionBus());
}

}  // namespace kv
