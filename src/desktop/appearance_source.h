// Where the appearance comes from. The desktop portal's Settings interface on the session bus holds the
// keys "color-scheme" (1 = dark) and "accent-color" (three doubles in 0..1) of "org.freedesktop.appearance"
// and announces changes with SettingChanged. KORVELANT_APPEARANCE=dark|light[,accent] overrides it for a
// desktop without the portal. Sources are injectable so tests can drive the observer. Main thread only.
#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QVariant>
#include <memory>

#include "desktop/appearance.h"

namespace kv {

class AppearanceSource : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    // What the desktop says now. Never fails: no answer is light without an accent.
    virtual Appearance Read() = 0;

  signals:
    // The desktop announced a change; Read() tells what it is now.
    void changed();
};

// A fixed appearance that a caller changes by hand (the user's override, tests).
class FixedAppearanceSource : public AppearanceSource {
    Q_OBJECT
  public:
    explicit FixedAppearanceSource(Appearance appearance, QObject* parent = nullptr)
        : AppearanceSource(parent), appearance_(appearance) {}
    Appearance Read() override { return appearance_; }
    void Set(const Appearance& appearance) {
        appearance_ = appearance;
        emit changed();
    }

  private:
    Appearance appearance_;
};

class PortalAppearanceSource : public AppearanceSource {
    Q_OBJECT
  public:
    static constexpr int kCallTimeoutMs = 1000;

    explicit PortalAppearanceSource(QDBusConnection bus, QObject* parent = nullptr);
    // ReadAll of the appearance namespace; a portal without it is asked key by key with Read.
    Appearance Read() override;

  private slots:
    void OnSettingChanged(const QString& nameSpace, const QString& key, const QDBusVariant& value);

  private:
    bool ReadAll(Appearance& appearance);
    void ReadKeys(Appearance& appearance);

    QDBusConnection bus_;
};

// The value of "color-scheme": dark for 1, light for anything else (no preference, light, unreadable).
bool DarkFromColorScheme(const QVariant& value);
// The value of "accent-color": none unless three doubles, each within 0..1.
std::optional<Argb> AccentFromPortal(const QVariant& value);

// The override from KORVELANT_APPEARANCE when it is set and valid, else the portal on the session bus.
std::unique_ptr<AppearanceSource> MakeDesktopAppearanceSource();

}  // namespace kv
