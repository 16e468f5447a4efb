// The program's own tool icons, drawn in the colour given (the text colour of the look shown), so that they
// read alike on every desktop: an icon theme's pale variants would look disabled. Main thread only.
#pragma once

#include <QColor>
#include <QIcon>

namespace kv {

enum class OwnIcon { Save, Copy, Clear, Delete, Folder };

// The icon at 18 x 18 and twice that, in `colour`; the disabled state is the same shape at a third of
// the opacity.
QIcon MakeOwnIcon(OwnIcon kind, const QColor& colour);

}  // namespace kv
