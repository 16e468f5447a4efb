// One QApplication for the tests of this folder (offscreen through QT_QPA_PLATFORM).
#pragma once

#include <QApplication>

namespace kv::test {

inline QApplication& TestApp() {
    static int argc = 1;
    static char name[] = "server_gui_tests";
    static char* argv[] = {name, nullptr};
    static QApplication app(argc, argv);
    return app;
}

}  // namespace kv::test
