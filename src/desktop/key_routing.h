// What a key press in a read-only log view does. Ctrl stands for the Command key of the shortcuts. Pure.
#pragma once

#include <Qt>

namespace kv {

enum class LogKeyAction {
    PassOn,     // the view handles the key as it would
    Paste,      // paste as plain text
    Copy,       // copy the selection
    Cut,        // for the log: copy without removing (its text is the only copy)
    SelectAll,  // select all
    ToWindow,   // not handled here: the window gets the key
    Swallow,    // nothing happens
};

// `blockTyping`: typing and pasting do nothing. Only exactly Ctrl (no Shift, Alt or Meta; the keypad flag
// does not count) serves V, C, X and A; F1 without modifiers reaches the window.
LogKeyAction RouteLogKey(int key, Qt::KeyboardModifiers modifiers, bool blockTyping);

}  // namespace kv
