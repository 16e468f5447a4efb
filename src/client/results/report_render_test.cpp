// The golden reports as a real browser lays them out: headless Chromium, a 1280 x 800 window, a script
// that measures the logo's drawn outline and every table's width. Skipped where Chromium is missing;
// svg_logo_test checks the logo without a browser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "client/results/results_test_support.h"
#include "common/process_helper.h"
#include "support/require_tool.h"

namespace kv {
namespace {

constexpr const char* kChromium = "/usr/bin/chromium";

// Writes its figures into a <pre id="kv-check"> that --dump-dom prints with the page.
constexpr const char* kMeasure = R"(<script>
(function () {
  var svg = document.querySelector('h1 svg'), vb = svg.viewBox.baseVal, ink = svg.getBBox();
  var box = svg.getBoundingClientRect(), page = document.documentElement, over = 0;
  document.querySelectorAll('table').forEach(function (t) {
    over = Math.max(over, t.getBoundingClientRect().right - page.clientWidth, t.scrollWidth - t.clientWidth);
  });
  var out = document.createElement('pre');
  out.id = 'kv-check';
  out.textContent = [ink.x, ink.y, ink.x + ink.width, ink.y + ink.height, vb.width, vb.height,
                     box.width, box.height, page.scrollWidth - page.clientWidth, over].join(' ');
  document.body.appendChild(out);
})();
</script>
)";

struct Layout {
    double inkLeft, inkTop, inkRight, inkBottom, viewWidth, viewHeight, boxWidth, boxHeight, pageOver,
        tableOver;
};

std::optional<Layout> Measure(const std::string& html) {
    test::TempDir dir;
    std::string page = html;
    if (page.rfind("</body>") == std::string::npos) return std::nullopt;
    page.insert(page.rfind("</body>"), kMeasure);
    test::WriteFile(dir.file("report.htm"), page);
    const std::string params =
        "--headless --log-level=3 --no-sandbox --disable-gpu --disable-quic --no-first-run "
        "--disable-background-networking "
        "--disable-component-update --disable-sync --hide-scrollbars --window-size=1280,800 "
        "--user-data-dir=" +
        dir.file("profile") + " --dump-dom file://" + dir.file("report.htm");
    const std::string dom = TRuvoProcessHelper::RunConsoleProcessAndGetOutput(kChromium, params, 120'000);
    std::smatch m;
    if (!std::regex_search(dom, m, std::regex("<pre id=\"kv-check\">([^<]*)</pre>"))) return std::nullopt;
    std::istringstream in(m[1].str());
    Layout l{};
    in >> l.inkLeft >> l.inkTop >> l.inkRight >> l.inkBottom >> l.viewWidth >> l.viewHeight >> l.boxWidth >>
        l.boxHeight >> l.pageOver >> l.tableOver;
    if (!in) return std::nullopt;
    return l;
}

TEST(ReportRender, LogoAndTablesFitInABrowser) {
    // CI asks for the browser (KV_REQUIRE_BROWSER, as for every tool), so a machine that lost it fails
    // there instead of passing by skipping.
    KV_SKIP_WITHOUT(::access(kChromium, X_OK) == 0 || std::getenv("KV_REQUIRE_BROWSER") != nullptr,
                    "headless Chromium is not installed (tools/bootstrap installs it)");
    ASSERT_EQ(::access(kChromium, X_OK), 0) << kChromium << " is missing (tools/bootstrap installs it)";
    struct Case {
        const char* golden;
        double heightPt;
    } cases[] = {{"report_split.htm", 86},
                 {"report_one_light.htm", 86},
                 {"report_split_dark.htm", 88},
                 {"report_zone_dark.htm", 88}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.golden);
        auto l = Measure(test::ReadFile(test::TestDataPath(c.golden)));
        ASSERT_TRUE(l) << "no figures from Chromium";
        EXPECT_GE(l->inkLeft, 0);
        EXPECT_GE(l->inkTop, 0);
        EXPECT_LE(l->inkRight, l->viewWidth);
        EXPECT_LE(l->inkBottom, l->viewHeight);
        EXPECT_NEAR(l->boxWidth, 300 * 4.0 / 3, 0.5);  // points to CSS pixels
        EXPECT_NEAR(l->boxHeight, c.heightPt * 4.0 / 3, 0.5);
        EXPECT_LE(l->pageOver, 0) << "the page scrolls sideways";
        EXPECT_LE(l->tableOver, 0.5) << "a table is wider than the window";
    }
}

}  // namespace
}  // namespace kv
