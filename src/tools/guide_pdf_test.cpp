// The guide the build puts beside the programs: a PDF that carries every heading of its source, in the
// source's order, and never leaves a heading alone at the foot of a page. The text is read back with
// pdftotext (poppler-utils, installed by bootstrap); without it only the file itself is checked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <QImage>

#include "common/process_helper.h"
#include "support/require_tool.h"

namespace kv {
namespace {

constexpr const char* kPdfToText = "/usr/bin/pdftotext";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The typesetter's ligatures (fi, fl, ff, ffi, ffl) as their letters.
std::string WithoutLigatures(std::string text) {
    const std::pair<const char*, const char*> ligatures[] = {
        {"\uFB00", "ff"}, {"\uFB01", "fi"}, {"\uFB02", "fl"}, {"\uFB03", "ffi"}, {"\uFB04", "ffl"}};
    for (const auto& [ligature, letters] : ligatures) {
        const std::string from = ligature;
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), letters);
    }
    return text;
}

// Runs of blanks and line breaks as one blank: the PDF breaks lines where the page needs.
std::string Squeezed(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool blank = c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f';
        if (blank && (out.empty() || out.back() == ' ')) continue;
        out += blank ? ' ' : c;
    }
    return out;
}

// The Markdown headings' texts, without their marks (#, and ` around code).
std::vector<std::string> Headings(const std::string& markdown) {
    std::vector<std::string> out;
    std::istringstream in(markdown);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != '#') continue;
        std::string text = line.substr(line.find_first_not_of('#'));
        std::erase(text, '`');
        out.push_back(Squeezed(text));
    }
    return out;
}

std::string PdfText(const std::string& pdf) {
    return WithoutLigatures(TRuvoProcessHelper::RunConsoleProcessAndGetOutput(
        kPdfToText, "-enc UTF-8 \"" + pdf + "\" -", 60'000));
}

// The last line of text on each page, above the page number: pdftotext ends every page with a form feed.
std::vector<std::string> PageFeet(const std::string& text) {
    std::vector<std::string> feet;
    std::vector<std::string> lines;
    std::string line;
    auto endLine = [&] {
        const std::string squeezed = Squeezed(line);
        const std::size_t first = squeezed.find_first_not_of(' ');
        if (first != std::string::npos)
            lines.push_back(squeezed.substr(first, squeezed.find_last_not_of(' ') - first + 1));
        line.clear();
    };
    for (char c : text) {
        if (c != '\n' && c != '\f') {
            line += c;
            continue;
        }
        endLine();
        if (c != '\f') continue;
        const bool numbered = !lines.empty() && std::all_of(lines.back().begin(), lines.back().end(),
                                                            [](unsigned char d) { return std::isdigit(d); });
        if (numbered) lines.pop_back();
        feet.push_back(lines.empty() ? std::string() : lines.back());
        lines.clear();
    }
    return feet;
}

// Page numbers (from 1) whose last line is one of the headings.
std::vector<std::size_t> PagesEndingInAHeading(const std::string& pdf,
                                               const std::vector<std::string>& headings) {
    std::vector<std::size_t> pages;
    const std::vector<std::string> feet = PageFeet(PdfText(pdf));
    for (std::size_t page = 0; page + 1 < feet.size(); ++page)  // the last page may end where it likes
        if (std::find(headings.begin(), headings.end(), feet[page]) != headings.end())
            pages.push_back(page + 1);
    return pages;
}

TEST(GuidePdf, BuiltBesideTheProgramsWithEveryHeading) {
    const std::string pdf = ReadFile(KV_GUIDE_PDF);
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << KV_GUIDE_PDF;
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << "a whole file";

    const std::vector<std::string> headings = Headings(ReadFile(KV_GUIDE_SOURCE));
    ASSERT_GE(headings.size(), 10u);
    EXPECT_EQ(headings.front(), "Korvelant User Guide");

    KV_SKIP_WITHOUT(::access(kPdfToText, X_OK) == 0, "pdftotext is not installed (poppler-utils)");
    const std::string text = Squeezed(PdfText(KV_GUIDE_PDF));
    std::size_t at = 0;
    for (const std::string& heading : headings) {
        const std::size_t found = text.find(heading, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << heading;
        if (found != std::string::npos) at = found + heading.size();
    }
    EXPECT_THAT(PagesEndingInAHeading(KV_GUIDE_PDF, headings), ::testing::IsEmpty())
        << "pages whose last line is a heading";
}

// A Markdown fixture rendered by the real tool in a folder of its own, removed afterwards.
class RenderedFixture {
  public:
    RenderedFixture()
        : dir_(std::filesystem::temp_directory_path() / ("kv-guide-pdf-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_ / "images");
    }
    ~RenderedFixture() { std::filesystem::remove_all(dir_); }
    const std::filesystem::path& dir() const { return dir_; }
    std::string pdf() const { return (dir_ / "fixture.pdf").string(); }
    // True when the tool wrote the PDF.
    bool Render(const std::string& markdown) const {
        const std::string source = (dir_ / "fixture.md").string();
        std::ofstream(source) << markdown;
        const std::string run = std::string(KV_GUIDE_PDF_TOOL) + " \"" + source + "\" \"" + pdf() + "\"";
        return std::system(run.c_str()) == 0;
    }

  private:
    std::filesystem::path dir_;
};

// The page (from 1) of each picture of the PDF, in the order they are drawn.
std::vector<int> PicturePages(const std::string& pdf) {
    std::istringstream list(TRuvoProcessHelper::RunConsoleProcessAndGetOutput(
        "/usr/bin/pdfimages", "-list \"" + pdf + "\"", 60'000));
    std::vector<int> pages;
    std::string line;
    while (std::getline(list, line)) {
        std::istringstream fields(line);
        int page = 0;
        if (fields >> page) pages.push_back(page);  // the two header lines hold no number
    }
    return pages;
}

// The page (from 1) on which `text` first appears, 0 when on none.
int PageOf(const std::string& pdfText, const std::string& text) {
    const std::size_t at = pdfText.find(text);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<int>(
                   std::count(pdfText.begin(), pdfText.begin() + static_cast<std::ptrdiff_t>(at), '\f'));
}

// Sections of one to four short paragraphs, some opening with a run of two headings, put headings at
// every height of a page: without keeping them with their text, several end a page.
TEST(GuidePdf, HeadingsStartTheNextPageRatherThanEndOne) {
    KV_SKIP_WITHOUT(::access(kPdfToText, X_OK) == 0, "pdftotext is not installed (poppler-utils)");
    std::string markdown = "# Layout fixture\n\n";
    std::vector<std::string> headings;
    for (int section = 1; section <= 90; ++section) {
        headings.push_back("Section " + std::to_string(section));
        markdown += "## " + headings.back() + "\n\n";
        if (section % 5 == 0) {
            headings.push_back("Subsection " + std::to_string(section));
            markdown += "### " + headings.back() + "\n\n";
        }
        for (int paragraph = 0; paragraph <= section * 7 % 4; ++paragraph)
            markdown +=
                "Paragraph " + std::to_string(paragraph) + " of section " + std::to_string(section) + ".\n\n";
    }
    const RenderedFixture fixture;
    ASSERT_TRUE(fixture.Render(markdown));

    const std::vector<std::string> feet = PageFeet(PdfText(fixture.pdf()));
    EXPECT_GE(feet.size(), 8u) << "enough pages for headings to land at every height";
    EXPECT_THAT(PagesEndingInAHeading(fixture.pdf(), headings), ::testing::IsEmpty())
        << "pages whose last line is a heading";
    const std::string text = Squeezed(PdfText(fixture.pdf()));
    for (const std::string& heading : headings)
        EXPECT_NE(text.find(heading + " "), std::string::npos) << "missing: " << heading;
}

// Low pictures (a caption is a good part of their height) after none to three paragraphs land at every
// height of a page: each stays on the page of its caption.
TEST(GuidePdf, PicturesStayOnThePageOfTheirCaption) {
    KV_SKIP_WITHOUT(::access(kPdfToText, X_OK) == 0 && ::access("/usr/bin/pdfimages", X_OK) == 0,
                    "pdftotext or pdfimages is not installed (poppler-utils)");
    const RenderedFixture fixture;
    QImage picture(600, 40, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    ASSERT_TRUE(picture.save(QString::fromStdString((fixture.dir() / "images" / "picture.png").string())));
    std::string markdown = "# Picture fixture\n\n";
    constexpr int kPictures = 120;
    for (int n = 1; n <= kPictures; ++n) {
        for (int paragraph = 0; paragraph < n * 7 % 4; ++paragraph)
            markdown +=
                "Paragraph " + std::to_string(paragraph) + " before picture " + std::to_string(n) + ".\n\n";
        markdown += "![Picture " + std::to_string(n) + "](images/picture.png)\n\n*Caption " +
                    std::to_string(n) + ".*\n\n";
    }
    ASSERT_TRUE(fixture.Render(markdown));

    const std::vector<int> pictures = PicturePages(fixture.pdf());
    ASSERT_EQ(pictures.size(), std::size_t(kPictures));
    const std::string text = PdfText(fixture.pdf());
    for (int n = 1; n <= kPictures; ++n)
        EXPECT_EQ(PageOf(text, "Caption " + std::to_string(n) + "."), pictures[std::size_t(n - 1)])
            << "picture " << n << " and its caption";
}

}  // namespace
}  // namespace kv
