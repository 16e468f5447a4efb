// The guide the build puts beside the programs: a PDF that carries every heading of its source, in the
// source's order. The text is read back with pdftotext (poppler-utils, installed by bootstrap); without
// it only the file itself is checked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/process_helper.h"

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

TEST(GuidePdf, BuiltBesideTheProgramsWithEveryHeading) {
    const std::string pdf = ReadFile(KV_GUIDE_PDF);
    ASSERT_TRUE(pdf.starts_with("%PDF-")) << KV_GUIDE_PDF;
    EXPECT_NE(pdf.find("%%EOF"), std::string::npos) << "a whole file";

    const std::vector<std::string> headings = Headings(ReadFile(KV_GUIDE_SOURCE));
    ASSERT_GE(headings.size(), 10u);
    EXPECT_EQ(headings.front(), "Korvelant User Guide");

    if (::access(kPdfToText, X_OK) != 0) GTEST_SKIP() << "pdftotext is not installed (poppler-utils)";
    const std::string text = WithoutLigatures(Squeezed(TRuvoProcessHelper::RunConsoleProcessAndGetOutput(
        kPdfToText, std::string("-enc UTF-8 \"") + KV_GUIDE_PDF + "\" -", 60'000)));
    std::size_t at = 0;
    for (const std::string& heading : headings) {
        const std::size_t found = text.find(heading, at);
        EXPECT_NE(found, std::string::npos) << "missing or out of order: " << heading;
        if (found != std::string::npos) at = found + heading.size();
    }
}

}  // namespace
}  // namespace kv
