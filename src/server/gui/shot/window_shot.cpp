// Renders the server window with sample content into a PNG, for the screenshots script: no settings are
// read and no service instance is started. The window starts in the appearance of KORVELANT_APPEARANCE and,
// when LOOKs follow, is switched through each of them at run time (as a desktop switches it) before the grab.
//   kv_window_shot OUTPUT.png [LOOK...]        LOOK: light, dark, dark,red, ...
#include <QApplication>
#include <QDateTime>
#include <QTimer>
#include <QWindow>
#include <cstdio>

#include "desktop/appearance_observer.h"
#include "desktop/appearance_switch.h"
#include "server/gui/server_window.h"

namespace {

// Days since 1899-12-30 for a wall-clock time of today.
double DaysAt(int hour, int minute, int second) {
    const QDateTime at(QDate::currentDate(), QTime(hour, minute, second));
    return QDate(1899, 12, 30).daysTo(at.date()) + at.time().msecsSinceStartOfDay() / 86'400'000.0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const auto looks = kv::ParseLooks(argc, argv, 2);
    if (argc < 2 || !looks) {
        std::fprintf(stderr, "usage: kv_window_shot OUTPUT.png [LOOK...]\n");
        return 2;
    }
    auto source = kv::StartingLookSource();
    kv::FixedAppearanceSource& look = *source;
    kv::AppearanceObserver appearance(std::move(source));
    appearance.Start();
    kv::ServerWindow window(false);
    window.SetVersion("1.0.0");
    window.SetSettings(kv::TServerProgSettings{});
    window.SetApplyEnabled(false);
    window.AddClientRow("192.0.2.17", 1, DaysAt(9, 41, 5));
    window.AddClientRow("2001:db8::2a", 2, DaysAt(9, 42, 30));
    window.AddLogLine("Listening on port 32500 at the following addresses:\r\nIPv4: 0.0.0.0\r\nIPv6: ::");
    window.AddLogLine("Client connected from 192.0.2.17.");
    window.AddLogLine("Client connected from 2001:DB8:0:0:0:0:0:2A.");
    window.move(40, 40);
    window.show();
    int status = 1;
    int polls = 0;
    QTimer poll;
    // Grabbed once the screen shows the window (or after 10 s, whatever the screen does).
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        const bool exposed = window.windowHandle() != nullptr && window.windowHandle()->isExposed();
        if (!exposed && ++polls < 500) return;
        poll.stop();
        kv::SwitchThrough(look, *looks);
        status = window.grab().save(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
        app.quit();
    });
    poll.start(20);
    app.exec();
    return status;
}
