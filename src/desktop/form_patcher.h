// Gives every control of a window the shared look: the system font at the small size plus a delta, text
// colours of the current appearance, the cut-down edit menus, the tree view's colours and sizes. The first
// pass (repatch false) also installs the edit menus; later passes after a style change (repatch true) redo
// fonts and colours only, and a light pass puts back every colour a dark pass changed. Call it before the
// window's own look, which may override. Main thread only.
#pragma once

class QWidget;

namespace kv {

inline constexpr int kPatchSizeDelta = 2;  // what every window passes

void PatchFormControls(QWidget* form, int sizeDelta, bool repatch);

// The name of the frame that the dark look fills grey.
inline constexpr const char* kInfoPanelName = "rtInfoPanel";

}  // namespace kv
