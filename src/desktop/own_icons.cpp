/*
 * Draws the tool icons as outlines. Each Draw function traces one shape with the painter's pen on
 * an 18-unit grid. Draw prepares a transparent pixmap, the scale and the pen, then picks the
 * shape. MakeOwnIcon collects the pixmaps at scales 1 and 2 for the normal state and for a faded
 * disabled state.
 */
#include "desktop/own_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace kv {
namespace {

// The side of the design grid, which is also the pixmap side in pixels at scale 1.
constexpr int kSize = 18;

// Each shape on an 18 x 18 grid.
void DrawSave(QPainter& p) {
    // The outline with its top right corner cut off, from (12.5, 3) to (15, 5.5).
    QPainterPath body;
    body.moveTo(3, 3);
    body.lineTo(12.5, 3);
    body.lineTo(15, 5.5);
    body.lineTo(15, 15);
    body.lineTo(3, 15);
    body.closeSubpath();
    p.drawPath(body);
    // The two inner rectangles share edges with the outline: the upper one at y 3, the lower one
    // at y 15.
    p.drawRect(QRectF(6, 3, 5, 4));
    p.drawRect(QRectF(5.5, 10, 7, 5));
}

void DrawCopy(QPainter& p) {
    p.drawRoundedRect(QRectF(6.5, 6.5, 8.5, 9), 1.5, 1.5);
    // An open path tracing only the left and top edges of the sheet behind; it stops at (4, 12.5)
    // and (11.5, 4.5), short of the front sheet's edges at 6.5, so it never crosses them.
    QPainterPath back;
    back.moveTo(4, 12.5);
    back.lineTo(3, 12.5);
    back.lineTo(3, 3);
    back.lineTo(11.5, 3);
    back.lineTo(11.5, 4.5);
    p.drawPath(back);
}

void DrawClear(QPainter& p) {
    p.drawEllipse(QRectF(3, 3, 12, 12));
    // The two diagonals of a 5-unit square centred on (9, 9), the centre of the circle.
    p.drawLine(QPointF(6.5, 6.5), QPointF(11.5, 11.5));
    p.drawLine(QPointF(11.5, 6.5), QPointF(6.5, 11.5));
}

void DrawDelete(QPainter& p) {
    p.drawLine(QPointF(3, 5), QPointF(15, 5));
    // A small rectangle sitting on the line at y 5.
    p.drawRect(QRectF(7, 2.5, 4, 2.5));
    QPainterPath can;
    can.moveTo(4.5, 5);
    can.lineTo(5.5, 15.5);
    can.lineTo(12.5, 15.5);
    can.lineTo(13.5, 5);
    p.drawPath(can);
    // Two lines that lean slightly towards each other, following the sides of the path above.
    p.drawLine(QPointF(7.5, 8), QPointF(7.8, 13));
    p.drawLine(QPointF(10.5, 8), QPointF(10.2, 13));
}

void DrawFolder(QPainter& p) {
    QPainterPath folder;
    folder.moveTo(2.5, 14.5);
    folder.lineTo(2.5, 4);
    folder.lineTo(7, 4);
    folder.lineTo(8.5, 5.5);
    folder.lineTo(15.5, 5.5);
    folder.lineTo(15.5, 14.5);
    folder.closeSubpath();
    p.drawPath(folder);
    // A line across the whole folder at y 8.
    p.drawLine(QPointF(2.5, 8), QPointF(15.5, 8));
}

QPixmap Draw(OwnIcon kind, const QColor& colour, int scale) {
    // 18 pixels square at scale 1, 36 at scale 2.
    QPixmap pixmap(kSize * scale, kSize * scale);
    // A new QPixmap's contents are undefined, so it is cleared to transparent before drawing.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter lets every shape keep its grid coordinates; the 1.5 pen width scales
    // too, giving 3 pixels at scale 2.
    p.scale(scale, scale);
    p.setPen(QPen(colour, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Outlines only: closed paths such as the folder are not filled.
    p.setBrush(Qt::NoBrush);
    switch (kind) {
        case OwnIcon::Save:
            DrawSave(p);
            break;
        case OwnIcon::Copy:
            DrawCopy(p);
            break;
        case OwnIcon::Clear:
            DrawClear(p);
            break;
        case OwnIcon::Delete:
            DrawDelete(p);
            break;
        case OwnIcon::Folder:
            DrawFolder(p);
            break;
    }
    return pixmap;
}

}  // namespace

QIcon MakeOwnIcon(OwnIcon kind, const QColor& colour) {
    QIcon icon;
    QColor faint = colour;
    // A third of the given alpha, so opaque ink becomes about 0.33 and a colour already at 0.5
    // becomes about 0.17.
    faint.setAlphaF(colour.alphaF() / 3);
    // Both scales go into each state, so QIcon can pick the 36-pixel picture on high-density
    // screens.
    for (const int scale : {1, 2}) {
        icon.addPixmap(Draw(kind, colour, scale), QIcon::Normal);
        icon.addPixmap(Draw(kind, faint, scale), QIcon::Disabled);
    }
    return icon;
}

}  // namespace kv
