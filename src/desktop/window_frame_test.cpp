#include "desktop/window_frame.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QWidget>

#include "support/qt_widget_app.h"
#include "support/temp_dir.h"

namespace kv {
namespace {

// The file is written by our own writer, in the INI form the toolkit reads: the place comes back, and
// what the file held besides (another window's place, a text with separators) is kept.
TEST(WindowFrame, APlaceSavedIsRestoredAndTheFileKeepsItsOtherKeys) {
    test::WidgetTestApp();
    test::TempDir dir;
    const QString ini = QString::fromStdString(dir.file("frames.ini"));
    const QByteArray other(
        "\x00\x01=;\"\\ ,\xff"
        "abc",
        13);
    {
        QSettings before(ini, QSettings::IniFormat);
        before.setValue("Other/geometry", other);
        before.setValue("Other/deep/name", QString::fromUtf8("a=b; \"c\" \xE2\x86\x91"));
        before.setValue("plain", QStringLiteral("top level"));
    }
    QWidget window;
    window.setGeometry(120, 80, 333, 222);
    EXPECT_EQ(SaveWindowFrame(window, ini, "Main/geometry"), "");

    QWidget again;
    RestoreWindowFrame(again, ini, "Main/geometry");
    EXPECT_EQ(again.geometry(), window.geometry());
    const QSettings after(ini, QSettings::IniFormat);
    EXPECT_EQ(after.value("Main/geometry").toByteArray(), window.saveGeometry());
    EXPECT_EQ(after.value("Other/geometry").toByteArray(), other);
    EXPECT_EQ(after.value("Other/deep/name").toString(), QString::fromUtf8("a=b; \"c\" \xE2\x86\x91"));
    EXPECT_EQ(after.value("plain").toString(), "top level");
    EXPECT_EQ(SaveWindowFrame(window, "", "Main/geometry"), "");  // no file: nothing to do
}

}  // namespace
}  // namespace kv
