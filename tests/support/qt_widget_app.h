// Makes the test program's application object a widget application (offscreen unless QT_QPA_PLATFORM
// says otherwise), for tests of widgets. Header-only; the program links Qt6::Widgets.
#pragma once

#include <QApplication>

#include "support/qt_app.h"

namespace kv::test {

inline const bool gWidgetTestApp = [] {
    gQtAppEnvironment->factory = [](int& argc, char** argv) -> std::unique_ptr<QCoreApplication> {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        return std::make_unique<QApplication>(argc, argv);
    };
    return true;
}();

inline QApplication& WidgetTestApp() {
    return static_cast<QApplication&>(TestApp());
}

}  // namespace kv::test
