/*
 * Table test of RouteLogKey covering each Ctrl shortcut with typing blocked and open, extra
 * modifiers, the keypad flag, F1 with and without Shift, and ordinary keys.
 */
#include "desktop/key_routing.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

TEST(KeyRouting, LogKeysTable) {
    using A = LogKeyAction;
    const Qt::KeyboardModifiers none = Qt::NoModifier, ctrl = Qt::ControlModifier;
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        bool block;
        A expected;
    };
    // With Shift or Alt added a chord is no shortcut and falls to the default: swallowed while
    // blocked, passed on otherwise.
    const Case cases[] = {
        {Qt::Key_V, ctrl, true, A::Swallow},
        {Qt::Key_V, ctrl, false, A::Paste},
        {Qt::Key_C, ctrl, true, A::Copy},
        {Qt::Key_X, ctrl, true, A::Cut},
        {Qt::Key_A, ctrl, true, A::SelectAll},
        {Qt::Key_C, ctrl | Qt::KeypadModifier, true, A::Copy},
        {Qt::Key_V, ctrl | Qt::ShiftModifier, true, A::Swallow},  // not exactly Ctrl
        {Qt::Key_V, ctrl | Qt::ShiftModifier, false, A::PassOn},
        {Qt::Key_C, ctrl | Qt::AltModifier, true, A::Swallow},
        {Qt::Key_F1, none, true, A::ToWindow},
        {Qt::Key_F1, none, false, A::ToWindow},
        {Qt::Key_F1, Qt::ShiftModifier, true, A::Swallow},
        {Qt::Key_Q, none, true, A::Swallow},
        {Qt::Key_Return, none, true, A::Swallow},
        {Qt::Key_Q, none, false, A::PassOn},
    };
    // Streams key, modifier bits and block flag in hex, so a failing row names its own case.
    for (const Case& c : cases)
        EXPECT_EQ(RouteLogKey(c.key, c.mods, c.block), c.expected)
            << std::hex << c.key << " " << c.mods.toInt() << " " << c.block;
}

}  // namespace
}  // namespace kv
