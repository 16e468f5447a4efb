/*
 * Runs PortalAppearanceSource against a fake portal on a private bus. The tests cover reading
 * through ReadAll and key by key, refusing non-dark schemes and out-of-range accents, hearing
 * SettingChanged, and the defaults when the portal or the bus is missing. Separate tests cover the
 * value conversions and the environment override.
 */
#include "desktop/appearance_source.h"

#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVirtualObject>
#include <QThread>
#include <mutex>

#include "support/fake_portal.h"
#include "support/private_bus.h"
#include "support/qt_widget_app.h"
#include "support/require_tool.h"

namespace kv {
namespace {

using test::FakePortal;
using test::Rgb;

class PortalSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Tests needing the bus are skipped, not failed, where no bus daemon can run.
        KV_SKIP_WITHOUT(bus_.Available(), "no dbus-daemon: the portal source needs a private bus");
        // The portal answers from its own thread, as a real one answers from its own process, while the
        // source waits for the reply on this one.
        portalThread_.start();
        portal_.moveToThread(&portalThread_);
        // The portal and the source use separate connections, so the source's calls really cross
        // the bus.
        service_ = bus_.Connect("portal");
        ASSERT_TRUE(service_.registerVirtualObject("/org/freedesktop/portal/desktop", &portal_));
        ASSERT_TRUE(service_.registerService("org.freedesktop.portal.Desktop"));
        client_ = bus_.Connect("client");
        ASSERT_TRUE(client_.isConnected());
    }
    void TearDown() override {
        // The object is unregistered while the portal thread is still running, before that thread
        // is stopped.
        if (service_.isConnected()) service_.unregisterObject("/org/freedesktop/portal/desktop");
        portalThread_.quit();
        portalThread_.wait();
    }

    test::PrivateBus bus_;
    QThread portalThread_;
    FakePortal portal_;
    // Connections named empty stay disconnected until SetUp replaces them.
    QDBusConnection service_{QString()};
    QDBusConnection client_{QString()};
};

TEST_F(PortalSourceTest, ReadsSchemeAndAccentWithReadAllOrKeyByKey) {
    // 1 is dark; the accent triple rounds to 0xFF007AFF.
    portal_.values = {{"color-scheme", QVariant::fromValue(1u)}, {"accent-color", Rgb(0.0, 0.478, 1.0)}};
    // The same values through both paths show that the key-by-key fallback matches ReadAll.
    for (const bool hasReadAll : {true, false}) {
        portal_.hasReadAll = hasReadAll;
        PortalAppearanceSource source(client_);
        const Appearance read = source.Read();
        EXPECT_TRUE(read.dark) << hasReadAll;
        EXPECT_EQ(read.accent, std::optional<Argb>(0xFF007AFF)) << hasReadAll;
    }
    portal_.hasReadAll = true;
    // 2 is not dark, and a single channel outside 0..1 refuses the whole accent.
    portal_.values = {{"color-scheme", QVariant::fromValue(2u)}, {"accent-color", Rgb(1.5, 0, 0)}};
    PortalAppearanceSource source(client_);
    EXPECT_EQ(source.Read(), (Appearance{false, std::nullopt}));  // light preference, accent out of range
}

TEST_F(PortalSourceTest, SettingChangedIsAnnounced) {
    portal_.values = {{"color-scheme", QVariant::fromValue(0u)}};
    PortalAppearanceSource source(client_);
    EXPECT_FALSE(source.Read().dark);
    int announced = 0;
    QObject::connect(&source, &AppearanceSource::changed, [&] { ++announced; });
    // The bus takes the source's subscription at its own pace: the first change is sent until it is heard.
    for (int tries = 0; tries < 100 && announced == 0; ++tries) {
        portal_.Emit(service_, "color-scheme", QVariant::fromValue(1u));
        test::RunEventsUntil([&] { return announced > 0; }, std::chrono::milliseconds(100));
    }
    ASSERT_GT(announced, 0);
    EXPECT_TRUE(source.Read().dark);
    announced = 0;
    // 0.3843, 0.7294 and 0.2745 times 255 round to 98, 186 and 70 (0x62, 0xBA, 0x46), giving
    // 0xFF62BA46.
    portal_.Emit(service_, "accent-color", Rgb(0.3843, 0.7294, 0.2745));
    // The portal stores a value before it announces it, so any announcement from here on reads the accent.
    ASSERT_TRUE(test::RunEventsUntil([&] { return announced > 0; }));
    // A missing accent becomes 0, whose index is 0, so the check fails instead of throwing.
    EXPECT_EQ(GetAccentIndex(source.Read().accent.value_or(0)), 6);
}

TEST_F(PortalSourceTest, NoPortalIsLightWithoutAccent) {
    // With the service name gone both kinds of call fail, and Read returns the default.
    service_.unregisterService("org.freedesktop.portal.Desktop");
    PortalAppearanceSource source(client_);
    EXPECT_EQ(source.Read(), Appearance{});
    // An empty connection name never connects, so Read returns before any call.
    PortalAppearanceSource disconnected{QDBusConnection(QString())};
    EXPECT_EQ(disconnected.Read(), Appearance{});
}

TEST(PortalValues, SchemeAndAccentForms) {
    EXPECT_TRUE(DarkFromColorScheme(QVariant::fromValue(1u)));
    EXPECT_TRUE(DarkFromColorScheme(QVariant::fromValue(QDBusVariant(QVariant::fromValue(1u)))));
    EXPECT_FALSE(DarkFromColorScheme(QVariant::fromValue(2u)));
    EXPECT_FALSE(DarkFromColorScheme(QVariant("dark")));
    EXPECT_FALSE(DarkFromColorScheme(QVariant()));
    // A bare double is not a structure, so no accent is read.
    EXPECT_EQ(AccentFromPortal(QVariant(1.0)), std::nullopt);
}

TEST(AppearanceOverride, EnvironmentChoosesAFixedSource) {
    // The accent is given by name here; it maps to the green reference.
    qputenv("KORVELANT_APPEARANCE", "dark,green");
    const auto source = MakeDesktopAppearanceSource();
    EXPECT_EQ(source->Read(), (Appearance{true, 0xFF62BA46}));
    // Unset again, so later tests are not overridden.
    qunsetenv("KORVELANT_APPEARANCE");
}

}  // namespace
}  // namespace kv
