// The programs' icons, drawn from the logo's gauge in white on a rounded square: blue for the client,
// graphite for the server. The same drawing gives the windows their icon at run time and the build its
// installed icon files (SVG and PNGs), so the two never differ. Main thread only (QPainter on images).
#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

namespace kv {

enum class AppIconKind { Client, Server };

// The icon theme's name of the program's icon, as installed (also its desktop entry's and AppStream
// component's name): "example.korvelant.Client" or "example.korvelant.Server".
QString AppIconName(AppIconKind kind);

// The icon at `pixels` x `pixels`, transparent around the square.
QImage RenderAppIcon(AppIconKind kind, int pixels);

// The icon as a standalone SVG document on a 256 x 256 canvas.
QString AppIconSvg(AppIconKind kind);

// The installed theme icon when the theme has it, else the drawing at the usual sizes.
QIcon AppIcon(AppIconKind kind);

// Gives every window of the program its icon, and names the program's desktop entry, by which the
// desktop matches the windows to their menu entry (on Wayland; StartupWMClass on X11). After the
// application object exists.
void UseAppIcon(AppIconKind kind);

}  // namespace kv
