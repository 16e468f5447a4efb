// The one Qt application object of a test program, and a bounded wait that runs the event loop.
//
// The object is made before the first test and deleted after the last, while Qt's own globals still exist:
// one destroyed by static destruction at exit would outlive them and crash there. It is a
// QCoreApplication, or a QApplication in a program where any file includes support/qt_widget_app.h.
// Header-only.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

namespace kv::test {

class QtAppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override { app(); }
    void TearDown() override { app_.reset(); }

    QCoreApplication& app() {
        if (!app_) app_ = factory(argc_, argv_);
        return *app_;
    }

    std::function<std::unique_ptr<QCoreApplication>(int&, char**)> factory = [](int& argc, char** argv) {
        return std::make_unique<QCoreApplication>(argc, argv);
    };

  private:
    int argc_ = 1;
    char name_[16] = "korvelant_tests";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<QCoreApplication> app_;
};

inline QtAppEnvironment* const gQtAppEnvironment =
    static_cast<QtAppEnvironment*>(::testing::AddGlobalTestEnvironment(new QtAppEnvironment));

inline QCoreApplication& TestApp() {
    return gQtAppEnvironment->app();
}

// Runs the event loop until `done` holds or `timeout` passes; returns done(). It sleeps while no event
// is due, waking at least every 10 ms to look at `done` again. The default bound is for waits that only
// fail when something is broken.
template <typename Pred>
bool RunEventsUntil(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    TestApp();
    QTimer wake;
    wake.start(10);
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeout.count())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (done()) return true;  // nothing more is run: a caller may mean to look at the state just reached
    QCoreApplication::processEvents();
    return done();
}

// Runs every event posted to this thread so far, from any thread, and returns true once they have run:
// a marker posted now runs after them. For a test that must show something was NOT delivered.
inline bool RunPostedEvents(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto reached = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        &TestApp(), [reached] { *reached = true; }, Qt::QueuedConnection);
    return RunEventsUntil([&] { return *reached; }, timeout);
}

}  // namespace kv::test
