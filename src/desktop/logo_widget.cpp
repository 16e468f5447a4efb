#include "desktop/logo_widget.h"

#include <QFont>
#include <QPainter>

namespace kv {
namespace {

QPainterPath Gauge() {
    QPainterPath ring;
    const QPointF centre(102, 112);
    ring.arcMoveTo(QRectF(centre.x() - 92, centre.y() - 92, 184, 184), 180);
    ring.arcTo(QRectF(centre.x() - 92, centre.y() - 92, 184, 184), 180, -180);
    ring.lineTo(centre.x() + 68, centre.y());
    ring.arcTo(QRectF(centre.x() - 68, centre.y() - 68, 136, 136), 0, 180);
    ring.closeSubpath();

    QPainterPath needle;
    needle.moveTo(96, 118);
    needle.lineTo(148, 56);
    needle.lineTo(156, 63);
    needle.lineTo(108, 129);
    needle.closeSubpath();
    // The hub is a shape of its own: added to the needle's path, the two would overlap under the
    // even-odd rule and leave a hole where the needle meets it.
    QPainterPath hub;
    hub.addEllipse(QPointF(102, 123), 10, 10);

    QPainterPath bar;
    bar.addRoundedRect(QRectF(40, 150, 124, 16), 3, 3);
    return ring.united(needle).united(hub).united(bar);
}

QPainterPath Words() {
    QFont mark(QStringLiteral("DejaVu Sans"));
    mark.setStyleHint(QFont::SansSerif);
    mark.setPixelSize(112);
    mark.setBold(true);
    QPainterPath words;
    words.addText(QPointF(214, 138), mark, QStringLiteral("Korvelant"));
    // The word mark is fitted to its place whatever the font's own width.
    const QRectF box = words.boundingRect();
    QTransform fit;
    fit.translate(214, 138);
    fit.scale(452.0 / box.width(), 1.0);
    fit.translate(-box.left(), -138);
    words = fit.map(words);

    QFont small = mark;
    small.setBold(false);
    small.setPixelSize(30);
    words.addText(QPointF(676, 60), small, QStringLiteral("TM"));
    return words;
}

}  // namespace

QPainterPath LogoGaugePath() {
    return Gauge();
}

QPainterPath LogoPath() {
    QPainterPath logo = Gauge();
    logo.addPath(Words());
    return logo;
}

LogoWidget::LogoWidget(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
}

void LogoWidget::SetColor(const QColor& color) {
    color_ = color;
    update();
}

void LogoWidget::paintEvent(QPaintEvent*) {
    static const QPainterPath logo = LogoPath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double scale = std::min(width() / kLogoDesignSize.width(), height() / kLogoDesignSize.height());
    painter.translate((width() - kLogoDesignSize.width() * scale) / 2,
                      (height() - kLogoDesignSize.height() * scale) / 2);
    painter.scale(scale, scale);
    painter.fillPath(logo, color_);
}

}  // namespace kv
