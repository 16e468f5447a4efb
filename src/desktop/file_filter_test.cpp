/*
 * Table tests for the filter helpers, with each case's input streamed so that a failing case names
 * itself.
 */
#include "desktop/file_filter.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

// Pairs of filter string and expected extensions, covering "*.*", lists split by ';', patterns
// lacking "*." and empty input.
TEST(FileFilter, ExtensionsOfThePatterns) {
    const std::pair<const char*, QStringList> cases[] = {
        {"HTML files (*.htm)|*.htm", {"htm"}},
        {"CSV Text Files (*.csv)|*.csv", {"csv"}},
        {"All files (*.*)|*.*", {}},
        {"Pages|*.htm; *.html", {"htm", "html"}},
        {"Pages|*.htm;*.html|Text|*.txt", {"htm", "html", "txt"}},
        {"Odd|htm|Images|*.png", {"png"}},  // a pattern must start with "*."
        {"*.htm", {}},                      // a description alone has no pattern
        {"", {}},
    };
    for (const auto& [filter, extensions] : cases) EXPECT_EQ(ParseFileFilter(filter), extensions) << filter;
}

// Checks that a "(...)" description part is replaced by the globs built from the pattern.
TEST(FileFilter, NameFiltersForTheDialog) {
    EXPECT_EQ(NameFilters("HTML files (*.htm)|*.htm|All files (*.*)|*.*"),
              (QStringList{"HTML files (*.htm)", "All files (*)"}));
    EXPECT_EQ(NameFilters("Pages|*.htm; *.html"), (QStringList{"Pages (*.htm *.html)"}));
}

// Covers a leading dot, an existing extension, a dot in a folder name, and empty extension or
// path.
TEST(FileFilter, DefaultExtension) {
    struct Case {
        const char *path, *ext, *expected;
    };
    const Case cases[] = {
        {"/tmp/report", "htm", "/tmp/report.htm"},
        {"/tmp/report", ".htm", "/tmp/report.htm"},
        {"/tmp/report.csv", "htm", "/tmp/report.csv"},
        {"/tmp/my.dir/report", "htm", "/tmp/my.dir/report.htm"},
        {"/tmp/report", "", "/tmp/report"},
        {"", "htm", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(ApplyDefaultExt(c.path, c.ext), c.expected) << c.path;
}

}  // namespace
}  // namespace kv
