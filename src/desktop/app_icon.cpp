/*
 * Draws the program icons on a fixed 256-unit canvas: a rounded square in the kind's colour with
 * the logo gauge filled in white, scaled from the logo's design units. RenderAppIcon paints this
 * into an image of any size, and AppIconSvg writes the same square and path as SVG text. AppIcon
 * combines several renderings as the fallback for a theme icon.
 */
#include "desktop/app_icon.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include "desktop/logo_widget.h"

namespace kv {
namespace {

// Everything below is laid out on a 256 x 256 canvas and scaled from there.
constexpr double kCanvas = 256;
constexpr double kMargin = 8;  // transparent border round the square, as the theme's icons have
constexpr double kCornerRadius = 48;
constexpr double kGaugeWidth = 176;  // the gauge's ink, centred in the square

// Blue for Client, grey for any other kind.
QColor Background(AppIconKind kind) {
    return kind == AppIconKind::Client ? QColor(0x1E, 0x6F, 0xD9) : QColor(0x4A, 0x50, 0x5A);
}

// With the 8-unit margin the square spans 8 to 248, 240 units on each side.
QRectF Square() {
    return {kMargin, kMargin, kCanvas - 2 * kMargin, kCanvas - 2 * kMargin};
}

// The gauge moved and scaled from its design units onto the canvas.
QPainterPath Gauge() {
    const QPainterPath gauge = LogoGaugePath();
    const QRectF ink = gauge.boundingRect();
    // Points meet the translations in reverse order: the ink centre goes to the origin, is scaled
    // so the width becomes 176 with height at the same ratio, then moves to the canvas centre
    // (128, 128).
    const double scale = kGaugeWidth / ink.width();
    QTransform t;
    t.translate(kCanvas / 2, kCanvas / 2);
    t.scale(scale, scale);
    t.translate(-ink.center().x(), -ink.center().y());
    return t.map(gauge);
}

// Two decimals with trailing zeros and a bare point removed: 12.50 becomes 12.5, 240.00 becomes
// 240, and a value that rounds to -0 becomes 0.
QString Number(double v) {
    QString s = QString::number(v, 'f', 2);
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
    return s == "-0" ? QStringLiteral("0") : s;
}

// A cubic is stored as a CurveTo element followed by two data elements. The curve branch reads
// those as the second control point and the end point, then skips them; other element kinds are
// not written.
QString PathData(const QPainterPath& path) {
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        if (e.isMoveTo()) {
            d += QStringLiteral("M%1 %2").arg(Number(e.x), Number(e.y));
        } else if (e.isLineTo()) {
            d += QStringLiteral("L%1 %2").arg(Number(e.x), Number(e.y));
        } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
            const auto c2 = path.elementAt(i + 1);
            const auto end = path.elementAt(i + 2);
            d += QStringLiteral("C%1 %2 %3 %4 %5 %6")
                     .arg(Number(e.x), Number(e.y), Number(c2.x), Number(c2.y), Number(end.x), Number(end.y));
            i += 2;
        }
    }
    return d;
}

}  // namespace

QString AppIconName(AppIconKind kind) {
    return kind == AppIconKind::Client ? QStringLiteral("example.korvelant.Client")
                                       : QStringLiteral("example.korvelant.Server");
}

QImage RenderAppIcon(AppIconKind kind, int pixels) {
    // The gauge path is built once, on the first call, and reused for every size.
    static const QPainterPath gauge = Gauge();
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Scaling the painter maps the 256 canvas onto the image, so a 32-pixel icon draws at 0.125.
    painter.scale(pixels / kCanvas, pixels / kCanvas);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Background(kind));
    painter.drawRoundedRect(Square(), kCornerRadius, kCornerRadius);
    painter.fillPath(gauge, Qt::white);
    painter.end();
    return image;
}

QString AppIconSvg(AppIconKind kind) {
    const QPainterPath gauge = Gauge();
    const QRectF sq = Square();
    // The path's own fill rule carries into the SVG, so holes in the gauge render as in the raster
    // drawing.
    const QString rule = gauge.fillRule() == Qt::OddEvenFill ? "evenodd" : "nonzero";
    return QStringLiteral(
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" viewBox=\"0 0 256 "
               "256\">\n"
               "  <rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" rx=\"%5\" fill=\"%6\"/>\n"
               "  <path fill=\"#ffffff\" fill-rule=\"%7\" d=\"%8\"/>\n"
               "</svg>\n")
        .arg(Number(sq.x()), Number(sq.y()), Number(sq.width()), Number(sq.height()), Number(kCornerRadius),
             Background(kind).name(), rule, PathData(gauge));
}

QIcon AppIcon(AppIconKind kind) {
    QIcon drawn;
    // Seven renderings, so each common size is drawn for itself instead of scaled from one.
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        drawn.addPixmap(QPixmap::fromImage(RenderAppIcon(kind, size)));
    // A theme icon of this name wins when the theme has one; otherwise the drawn set is used.
    return QIcon::fromTheme(AppIconName(kind), drawn);
}

void UseAppIcon(AppIconKind kind) {
    QGuiApplication::setDesktopFileName(AppIconName(kind));
    QApplication::setWindowIcon(AppIcon(kind));
}

}  // namespace kv
