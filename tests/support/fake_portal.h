// A stand-in for the desktop portal's Settings interface on a test's private session bus: it answers Read
// and ReadAll from its values and announces a change with SettingChanged, as the desktop does when the
// user switches between light and dark or picks another accent. PortalDesk runs one on its own thread (as
// a real portal answers from its own process) and gives the program a connection to read it through.
// Header-only; needs Qt Core and DBus.
#pragma once

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QThread>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "support/private_bus.h"
#include "support/qt_app.h"

namespace kv::test {

inline const QString kNs = "org.freedesktop.appearance";

// Stands in for the desktop portal's Settings interface, answering from `values` (key -> value as the
// portal sends it: a uint for the scheme, a (ddd) structure for the accent).
class FakePortal : public QDBusVirtualObject {
  public:
    std::mutex lock;  // the test writes, the portal's thread reads
    std::map<QString, QVariant> values;
    bool hasReadAll = true;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const std::lock_guard hold(lock);
        QDBusMessage reply;
        if (message.member() == "ReadAll" && hasReadAll) {
            reply = message.createReply(QVariant::fromValue(AllArgument()));
        } else if (message.member() == "Read" && values.count(message.arguments().value(1).toString())) {
            const QVariant value = values[message.arguments().value(1).toString()];
            reply = message.createReply(
                QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(value)))));
        } else {
            reply = message.createErrorReply("org.freedesktop.DBus.Error.UnknownMethod", "no");
        }
        return connection.send(reply);
    }
    void Emit(QDBusConnection& bus, const QString& key, const QVariant& value) {
        {
            const std::lock_guard hold(lock);
            values[key] = value;
        }
        QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/portal/desktop",
                                                         "org.freedesktop.portal.Settings", "SettingChanged");
        signal << kNs << key << QVariant::fromValue(QDBusVariant(value));
        bus.send(signal);
    }

  private:
    QDBusArgument AllArgument() const {
        QVariantMap inner;
        for (const auto& [key, value] : values) inner.insert(key, value);
        QDBusArgument arg;
        arg.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QVariantMap>());
        arg.beginMapEntry();
        arg << kNs << inner;
        arg.endMapEntry();
        arg.beginMapEntry();
        arg << QString("org.other") << QVariantMap{{"color-scheme", QVariant::fromValue(1u)}};
        arg.endMapEntry();
        arg.endMap();
        return arg;
    }
};

inline QVariant Rgb(double r, double g, double b) {
    QDBusArgument arg;
    arg.beginStructure();
    arg << r << g << b;
    arg.endStructure();
    return QVariant::fromValue(arg);
}

// A portal on a private bus, and the bus connection a program reads it through.
class PortalDesk {
  public:
    PortalDesk() {
        if (!bus_.Available()) return;
        thread_.start();
        portal_.moveToThread(&thread_);
        service_ = bus_.Connect("portal");
        ok_ = service_.registerVirtualObject("/org/freedesktop/portal/desktop", &portal_) &&
              service_.registerService("org.freedesktop.portal.Desktop");
        client_ = bus_.Connect("program");
        ok_ = ok_ && client_.isConnected();
    }
    ~PortalDesk() {
        if (service_.isConnected()) service_.unregisterObject("/org/freedesktop/portal/desktop");
        thread_.quit();
        thread_.wait();
    }
    PortalDesk(const PortalDesk&) = delete;
    PortalDesk& operator=(const PortalDesk&) = delete;

    // False where no dbus-daemon is installed: skip the test then.
    bool Available() const { return ok_; }
    QDBusConnection Program() const { return client_; }

    // The desktop's values before the program starts.
    void Set(bool dark, std::optional<QVariant> accent = std::nullopt) {
        const std::lock_guard hold(portal_.lock);
        portal_.values["color-scheme"] = QVariant::fromValue(dark ? 1u : 2u);
        if (accent) portal_.values["accent-color"] = *accent;
    }
    // The user switches: the value is stored, then announced.
    void Switch(const QString& key, const QVariant& value) { portal_.Emit(service_, key, value); }
    void SwitchDark(bool dark) { Switch("color-scheme", QVariant::fromValue(dark ? 1u : 2u)); }

  private:
    PrivateBus bus_;
    QThread thread_;
    FakePortal portal_;
    QDBusConnection service_{QString()};
    QDBusConnection client_{QString()};
    bool ok_ = false;
};

// A change the user makes on the desktop: a key of the appearance settings and its new value.
struct PortalSwitch {
    QString key;
    QVariant value;
};

inline const PortalSwitch kToDark{"color-scheme", QVariant::fromValue(1u)};
inline const PortalSwitch kToLight{"color-scheme", QVariant::fromValue(2u)};

// The appearance changes a window must follow, from the appearance the desktop starts in.
struct AppearanceCase {
    const char* what;
    bool startDark;
    std::vector<PortalSwitch> switches;
};

inline const std::vector<AppearanceCase>& AppearanceCases() {
    static const std::vector<AppearanceCase> cases = {
        {"light to dark", false, {kToDark}},
        {"dark to light", true, {kToLight}},
        {"light to dark and back", false, {kToDark, kToLight}},
        {"dark to light and back", true, {kToLight, kToDark}},
        {"accent change in light", false, {{"accent-color", Rgb(0.3843, 0.7294, 0.2745)}}},
        {"accent change in dark", true, {{"accent-color", Rgb(0.9686, 0.5098, 0.1059)}}},
    };
    return cases;
}

// The desktop announces a change until the program's observer has heard it (the bus takes the program's
// subscription at its own pace); bounded.
template <typename Observer>
bool SwitchAndWait(PortalDesk& desk, Observer& observer, const PortalSwitch& s) {
    int heard = 0;
    const QMetaObject::Connection c = QObject::connect(&observer, &Observer::styleChanged, [&] { ++heard; });
    for (int tries = 0; tries < 100 && heard == 0; ++tries) {
        desk.Switch(s.key, s.value);
        RunEventsUntil([&] { return heard > 0; }, std::chrono::milliseconds(100));
    }
    QObject::disconnect(c);
    return heard > 0;
}

}  // namespace kv::test
