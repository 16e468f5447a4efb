// Prints a line of text from a font file as SVG path data, for the logo's word mark: a report must show
// the same outline in every browser, whatever fonts its reader has, so the word is stored as a path and
// never drawn as text. Run by hand when the word mark changes; the output goes into svg_logo.cpp.
//
//   logo_outline FONT_FILE TEXT X BASELINE MAX_WIDTH PIXEL_SIZE
//
// The text starts at X on BASELINE, PIXEL_SIZE pixels per em, made smaller when its ink would be wider
// than MAX_WIDTH. Standard output: the path data, then a line with the ink's box.
#include <QGuiApplication>
#include <QPainterPath>
#include <QRawFont>
#include <QString>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

QString Number(double v) {
    QString s = QString::number(std::round(v * 10) / 10, 'f', 1);
    if (s.endsWith(".0")) s.chop(2);
    if (s == "-0") s = "0";
    return s;
}

QPainterPath Outline(const QRawFont& font, const QString& text) {
    const QList<quint32> glyphs = font.glyphIndexesForString(text);
    const QList<QPointF> advances = font.advancesForGlyphIndexes(glyphs);
    QPainterPath path;
    QPointF pen;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        path.addPath(font.pathForGlyph(glyphs[i]).translated(pen));
        pen += advances[i];
    }
    return path;
}

QString ToSvg(const QPainterPath& path) {
    QString d;
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element e = path.elementAt(i);
        auto point = [](const QPainterPath::Element& p) { return Number(p.x) + " " + Number(p.y); };
        if (e.isMoveTo()) {
            if (!d.isEmpty()) d += "z";
            d += "M" + point(e);
        } else if (e.isLineTo()) {
            d += "L" + point(e);
        } else if (e.isCurveTo()) {
            d += "C" + point(e) + " " + point(path.elementAt(i + 1)) + " " + point(path.elementAt(i + 2));
            i += 2;
        }
    }
    return d.isEmpty() ? d : d + "z";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 7) {
        std::fprintf(stderr, "usage: logo_outline FONT_FILE TEXT X BASELINE MAX_WIDTH PIXEL_SIZE\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString text = QString::fromUtf8(argv[2]);
    const double x = std::atof(argv[3]), baseline = std::atof(argv[4]), maxWidth = std::atof(argv[5]);
    QRawFont font(QString::fromLocal8Bit(argv[1]), std::atof(argv[6]));
    if (!font.isValid()) {
        std::fprintf(stderr, "logo_outline: cannot load %s\n", argv[1]);
        return 1;
    }
    QPainterPath path = Outline(font, text);
    if (path.boundingRect().width() > maxWidth) {
        font.setPixelSize(font.pixelSize() * maxWidth / path.boundingRect().width());
        path = Outline(font, text);
    }
    path.translate(x - path.boundingRect().left(), baseline);
    const QRectF box = path.boundingRect();
    std::printf("%s\n", qPrintable(ToSvg(path)));
    std::printf("pixel size %.2f, ink %.1f %.1f to %.1f %.1f\n", font.pixelSize(), box.left(), box.top(),
                box.right(), box.bottom());
    return 0;
}
