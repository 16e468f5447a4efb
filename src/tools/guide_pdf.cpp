// Renders the user guide (Markdown) into the PDF that both programs open with F1: run by the build, so
// the document beside the programs always matches its source.
//
//   guide_pdf GUIDE.md OUTPUT.pdf
//
// Exit status 0 when the PDF was written, 1 when the guide could not be read or the PDF not written.
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>

#include <cstdio>

namespace {

constexpr double kBodyPoints = 10;
constexpr double kHeadingPoints[] = {20, 15, 12, 11, 10, 10};  // heading levels 1 to 6
const QColor kHeadingColour(0x3f, 0x51, 0xb5);                 // the reports' accent
const QColor kCodeBackground(0xf1, 0xf1, 0xf4);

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

bool WritePdf(QTextDocument& doc, const char* path) {
    QSaveFile file(QString::fromLocal8Bit(path));  // never a half-written guide beside the programs
    if (!file.open(QIODevice::WriteOnly)) return false;
    {
        QPdfWriter pdf(&file);
        pdf.setTitle("Korvelant User Guide");
        pdf.setCreator("Korvelant");
        // No margins of the writer's own: printing adds 2 cm around the text and a page number below it.
        pdf.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
        pdf.setResolution(300);
        doc.print(&pdf);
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
    QTextDocument doc;
    QFont body(QStringLiteral("DejaVu Sans"));
    body.setPointSizeF(kBodyPoints);
    doc.setDefaultFont(body);
    doc.setMarkdown(markdown, QTextDocument::MarkdownDialectGitHub);
    StyleBlocks(doc);
    StyleTables(doc);
    if (!WritePdf(doc, argv[2])) {
        std::fprintf(stderr, "guide_pdf: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
