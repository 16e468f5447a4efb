// Renders the user guide (Markdown) into the PDF that both programs open with F1: run by the build, so
// the document beside the programs always matches its source.
//
//   guide_pdf GUIDE.md OUTPUT.pdf
//
// Exit status 0 when the PDF was written, 1 when the guide could not be read or the PDF not written.
#include <QAbstractTextDocumentLayout>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextTable>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

namespace {

constexpr double kBodyPoints = 10;
constexpr double kHeadingPoints[] = {20, 15, 12, 11, 10, 10};  // heading levels 1 to 6
const QColor kHeadingColour(0x3f, 0x51, 0xb5);                 // the reports' accent
const QColor kCodeBackground(0xf1, 0xf1, 0xf4);
constexpr int kDotsPerInch = 300;
constexpr double kScreenDpi = 96;
constexpr double kMarginCm = 2;  // around the text on every page; the page number sits in the lower one

// The Markdown reader gives headings and code blocks plain proportions; a printed guide reads better
// with a clear size ladder, coloured headings and shaded code.
void StyleBlocks(QTextDocument& doc) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        cursor.select(QTextCursor::BlockUnderCursor);
        QTextBlockFormat blockFormat = block.blockFormat();
        const int level = blockFormat.headingLevel();
        if (level >= 1 && level <= 6) {
            QTextCharFormat heading;
            heading.setFontPointSize(kHeadingPoints[level - 1]);
            heading.setFontWeight(QFont::Bold);
            heading.setForeground(kHeadingColour);
            cursor.mergeCharFormat(heading);
            blockFormat.setTopMargin(level == 1 ? 0 : 14);
            blockFormat.setBottomMargin(6);
            QTextCursor(block).setBlockFormat(blockFormat);
        } else if (blockFormat.hasProperty(QTextFormat::BlockCodeLanguage)) {  // a line of a code block
            blockFormat.setBackground(kCodeBackground);
            blockFormat.setLeftMargin(12);
            QTextCursor(block).setBlockFormat(blockFormat);
        }
    }
}

// Tables get room inside their cells, one thin rule between them and a shaded header row.
void StyleTables(QTextDocument& doc) {
    for (QTextFrame* frame : doc.rootFrame()->childFrames()) {
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr) continue;
        QTextTableFormat format = table->format();
        format.setCellPadding(4);
        format.setCellSpacing(0);
        format.setBorderCollapse(true);
        format.setBorder(0.5);
        format.setBorderBrush(QColor(0xbb, 0xbb, 0xbb));
        format.setHeaderRowCount(1);
        table->setFormat(format);
        for (int column = 0; column < table->columns(); ++column) {
            QTextTableCell cell = table->cellAt(0, column);
            QTextCharFormat header = cell.format();
            header.setBackground(kCodeBackground);
            cell.setFormat(header);
        }
    }
}

bool ReadText(const char* path, QString& text) {
    QFile file(QString::fromLocal8Bit(path));
    if (!file.open(QIODevice::ReadOnly)) return false;
    text = QString::fromUtf8(file.readAll());
    return true;
}

// Every picture as wide as its file, or as the text column when that is narrower, never stretched.
void FitImages(QTextDocument& doc, double columnWidth) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const QVariant pixels = doc.resource(QTextDocument::ImageResource, QUrl(image.name()));
            const QImage picture = pixels.typeId() == QMetaType::QByteArray
                                       ? QImage::fromData(pixels.toByteArray())
                                       : pixels.value<QImage>();
            if (picture.isNull()) continue;
            const double width = std::min<double>(picture.width(), columnWidth);
            image.setWidth(width);
            image.setHeight(width * picture.height() / picture.width());
            QTextCursor cursor(&doc);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
}

// The page a layout position lies on; a line never spans two pages.
int PageAt(double y, double pageHeight) {
    return static_cast<int>(y / pageHeight);
}

// Where a line of `block` ends in the document. The block's box starts where the layout put the block;
// a line the layout moved to the next page keeps its own offset from there.
double LineBottom(const QTextDocument& doc, const QTextBlock& block, bool last) {
    const QRectF box = doc.documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (layout == nullptr || layout->lineCount() == 0) return box.bottom();
    return box.top() + layout->lineAt(last ? layout->lineCount() - 1 : 0).rect().bottom();
}

bool IsHeading(const QTextBlock& block) {
    return block.blockFormat().headingLevel() > 0;
}

// A paragraph that holds only a picture: its caption follows it.
bool IsPicture(const QTextBlock& block) {
    const auto first = block.begin();
    return !first.atEnd() && first.fragment().charFormat().isImageFormat() &&
           block.text().trimmed().size() <= 1;
}

// Headings and pictures stay on the page of what follows them: the text a heading heads, a picture's
// caption.
bool KeptWithNext(const QTextBlock& block) {
    return IsHeading(block) || IsPicture(block);
}

// The first heading or picture (or run of them) that ends one page while what follows begins the next.
QTextBlock LeftAtFoot(const QTextDocument& doc, double pageHeight) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        if (!KeptWithNext(block)) continue;
        QTextBlock text = block.next();
        while (text.isValid() && KeptWithNext(text)) text = text.next();
        if (!text.isValid()) return {};
        // A line ends above its page's bottom margin, so its bottom tells its page.
        if (PageAt(LineBottom(doc, block, true), pageHeight) <
            PageAt(LineBottom(doc, text, false), pageHeight))
            return block;
        block = text.previous();
    }
    return {};
}

// The page's number at its foot, right-aligned with the text, in the margin below it.
void DrawPageNumber(QPainter& painter, const QTextDocument& doc, int page, const QRectF& pageRect,
                    double margin) {
    painter.setFont(doc.defaultFont());
    const QString number = QString::number(page);
    const QFontMetricsF metrics(painter.font(), painter.device());
    painter.drawText(QPointF(pageRect.width() - margin - metrics.horizontalAdvance(number),
                             pageRect.height() - margin + metrics.ascent() + metrics.height() / 2),
                     number);
}

struct Guide {
    QString markdown;
    QUrl base;  // pictures are named relative to the guide, as a Markdown viewer finds them
};

// The guide laid out on the writer's pages with 2 cm around the text, headings starting a page at the
// blocks numbered in `breaks`. The layout counts frame margins and pictures in screen pixels (96 to
// the inch), pages and painting in the writer's dots.
std::unique_ptr<QTextDocument> LayOut(const Guide& guide, QPdfWriter& pdf, const std::set<int>& breaks) {
    auto doc = std::make_unique<QTextDocument>();
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(kBodyPoints);
    doc->setDefaultFont(body);
    doc->setBaseUrl(guide.base);
    doc->setMarkdown(guide.markdown, QTextDocument::MarkdownDialectGitHub);
    StyleBlocks(*doc);
    StyleTables(*doc);
    for (int number : breaks) {
        const QTextBlock block = doc->findBlockByNumber(number);
        QTextBlockFormat format = block.blockFormat();
        format.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
        QTextCursor(block).setBlockFormat(format);
    }
    doc->documentLayout()->setPaintDevice(&pdf);
    QTextFrameFormat frame = doc->rootFrame()->frameFormat();
    frame.setMargin(kMarginCm / 2.54 * kScreenDpi);
    doc->rootFrame()->setFrameFormat(frame);
    const double margin = kMarginCm / 2.54 * kDotsPerInch;
    FitImages(*doc, (pdf.width() - 2 * margin) * kScreenDpi / kDotsPerInch);
    doc->setPageSize(QSizeF(pdf.width(), pdf.height()));  // the layout is made afresh from here
    return doc;
}

// A heading stays on the page of the text it heads, a picture on that of its caption: one left at a
// page's foot starts the next page.
// Each break moves everything after it, so the next heading is looked for on a new layout. (Changing
// a laid-out document's formats redoes only the changed blocks: what follows them is then misplaced.)
std::unique_ptr<QTextDocument> LayOutKeepingHeadingsWithText(const Guide& guide, QPdfWriter& pdf) {
    std::set<int> breaks;
    for (;;) {
        auto doc = LayOut(guide, pdf, breaks);
        const QTextBlock heading = LeftAtFoot(*doc, doc->pageSize().height());
        if (!heading.isValid() || !breaks.insert(heading.blockNumber()).second) return doc;
    }
}

bool WritePdf(const Guide& guide, const char* path) {
    QSaveFile file(QString::fromLocal8Bit(path));  // never a half-written guide beside the programs
    if (!file.open(QIODevice::WriteOnly)) return false;
    {
        QPdfWriter pdf(&file);
        pdf.setTitle("Korvelant User Guide");
        pdf.setCreator("Korvelant");
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        pdf.setResolution(kDotsPerInch);
        const auto doc = LayOutKeepingHeadingsWithText(guide, pdf);
        const QRectF pageRect(QPointF(0, 0), doc->pageSize());
        QPainter painter(&pdf);
        if (!painter.isActive()) return false;
        for (int page = 1; page <= doc->pageCount(); ++page) {
            if (page > 1) pdf.newPage();
            painter.save();
            painter.translate(0, -(page - 1) * pageRect.height());
            QAbstractTextDocumentLayout::PaintContext context;
            context.clip = pageRect.translated(0, (page - 1) * pageRect.height());
            context.palette.setColor(QPalette::Text, Qt::black);
            painter.setClipRect(context.clip);
            doc->documentLayout()->draw(&painter, context);
            painter.restore();
            DrawPageNumber(painter, *doc, page, pageRect, kMarginCm / 2.54 * kDotsPerInch);
        }
    }
    return file.commit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: guide_pdf GUIDE.md OUTPUT.pdf\n");
        return 1;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");  // a build machine has no display
    QGuiApplication app(argc, argv);
    QString markdown;
    if (!ReadText(argv[1], markdown)) {
        std::fprintf(stderr, "guide_pdf: cannot read %s\n", argv[1]);
        return 1;
    }
    const Guide guide{markdown,
                      QUrl::fromLocalFile(QFileInfo(QString::fromLocal8Bit(argv[1])).absolutePath() + '/')};
    if (!WritePdf(guide, argv[2])) {
        std::fprintf(stderr, "guide_pdf: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
