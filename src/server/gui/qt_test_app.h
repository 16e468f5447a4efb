// One QApplication for the tests of this folder (offscreen through QT_QPA_PLATFORM). It is made before
// the first test and deleted after the last, while Qt's own globals still exist: a function-local static
// would be destroyed at exit, after them, and crash there.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <memory>

namespace kv::test {

class QtAppEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "server_gui_tests";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }
    QApplication& app() { return *app_; }

  private:
    std::unique_ptr<QApplication> app_;
};

inline QtAppEnvironment* const gQtAppEnvironment =
    static_cast<QtAppEnvironment*>(::testing::AddGlobalTestEnvironment(new QtAppEnvironment));

inline QApplication& TestApp() {
    return gQtAppEnvironment->app();
}

}  // namespace kv::test
