// Keys as a user types them: to a window, which hands each to its focused control (or to the popup that is
// up), never straight to an inner control. Header-only; needs Qt Test and Gui.
#pragma once

#include <QCoreApplication>
#include <QString>
#include <QTest>
#include <QWindow>

namespace kv::test {

inline void TypeInto(QWindow* window, const QString& text) {
    for (const QChar c : text) {
        QTest::keyClick(window, c.toLatin1());
        QCoreApplication::processEvents();
    }
}

}  // namespace kv::test
