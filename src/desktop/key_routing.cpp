/*
 * Maps a key and its modifiers to the log view's action; only exact Ctrl chords and bare F1 are
 * special.
 */
#include "desktop/key_routing.h"

namespace kv {

LogKeyAction RouteLogKey(int key, Qt::KeyboardModifiers modifiers, bool blockTyping) {
    // The keypad flag is cleared, so Ctrl with a keypad key counts as exactly Ctrl.
    const Qt::KeyboardModifiers mods = modifiers & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        switch (key) {
            case Qt::Key_V:
                return blockTyping ? LogKeyAction::Swallow : LogKeyAction::Paste;
            case Qt::Key_C:
                return LogKeyAction::Copy;
            case Qt::Key_X:
                return LogKeyAction::Cut;
            case Qt::Key_A:
                return LogKeyAction::SelectAll;
            default:
                break;
        }
    }
    if (mods == Qt::NoModifier && key == Qt::Key_F1) return LogKeyAction::ToWindow;
    // Any other key, including Ctrl+V while typing is blocked, is swallowed when typing is blocked
    // and passed on otherwise.
    return blockTyping ? LogKeyAction::Swallow : LogKeyAction::PassOn;
}

}  // namespace kv
