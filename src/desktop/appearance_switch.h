// Appearance changes at run time for programs that render windows to files: a fixed source that starts in
// the user's override (light when there is none) and is switched through a list of looks, each announced as
// the desktop announces a change. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "desktop/appearance_source.h"

namespace kv {

// The looks in argv[first..argc), each "light", "dark", "dark,red" and so on; none when one is not a look.
std::optional<std::vector<Appearance>> ParseLooks(int argc, char** argv, int first);

// A source in the appearance of KORVELANT_APPEARANCE, or light without an accent.
std::unique_ptr<FixedAppearanceSource> StartingLookSource();

// Announces each look in turn, letting every window repaint after each.
void SwitchThrough(FixedAppearanceSource& source, const std::vector<Appearance>& looks);

}  // namespace kv
