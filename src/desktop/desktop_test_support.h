// Helpers of this folder's tests: one QApplication for the whole test program (offscreen), made before the
// first test and deleted after the last while Qt's globals still exist, and a bounded wait for an event.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <memory>

namespace kv::test {

class DesktopAppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "desktop_tests";
        static char* argv[] = {name, nullptr};
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

  private:
    std::unique_ptr<QApplication> app_;
};

inline ::testing::Environment* const gDesktopAppEnvironment =
    ::testing::AddGlobalTestEnvironment(new DesktopAppEnvironment);

// Runs the event loop until `done` holds or `timeoutMs` passed; returns `done()`.
template <typename Pred>
bool ProcessEventsUntil(Pred done, int timeoutMs = 10000) {
    QTimer wake;  // bounds each wait for events
    wake.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

}  // namespace kv::test
