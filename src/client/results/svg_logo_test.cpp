#include "client/results/svg_logo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "client/results/results_test_support.h"

namespace kv {
namespace {

struct Box {
    double left = 1e300, top = 1e300, right = -1e300, bottom = -1e300;
    void Add(double x, double y) {
        left = std::min(left, x), right = std::max(right, x);
        top = std::min(top, y), bottom = std::max(bottom, y);
    }
};

// Walks SVG path data and adds points sampled along every segment to `box`: the drawn outline, not the
// control points. Understands the commands the logo uses (M L H V C A Z, absolute and relative, with
// implicit repeats); anything else fails the test.
class PathWalker {
  public:
    PathWalker(const std::string& d, Box& box) : d_(d), box_(box) {}

    void Walk() {
        char command = 0;
        while (SkipSeparators(), pos_ < d_.size()) {
            if (std::isalpha(static_cast<unsigned char>(d_[pos_]))) command = d_[pos_++];
            ASSERT_NE(command, 0) << "path data starts with a number: " << d_;
            Segment(command);
            if (::testing::Test::HasFatalFailure()) return;
            if (command == 'M') command = 'L';  // further pairs after a move are lines
            if (command == 'm') command = 'l';
        }
    }

  private:
    // Numbers are read one statement at a time: the order in which a call's arguments are evaluated
    // is unspecified.
    void Segment(char command) {
        const bool rel = std::islower(static_cast<unsigned char>(command));
        const double ox = rel ? x_ : 0, oy = rel ? y_ : 0;
        double v[7];
        auto read = [&](int n) {
            for (int i = 0; i < n; ++i) v[i] = Number();
        };
        switch (std::toupper(static_cast<unsigned char>(command))) {
            case 'M':
                read(2);
                x_ = startX_ = ox + v[0], y_ = startY_ = oy + v[1];
                return Point();
            case 'L':
                read(2);
                return LineTo(ox + v[0], oy + v[1]);
            case 'H':
                read(1);
                return LineTo(ox + v[0], y_);
            case 'V':
                read(1);
                return LineTo(x_, oy + v[0]);
            case 'Z':
                return LineTo(startX_, startY_);
            case 'C':
                read(6);
                for (int i = 0; i < 6; ++i) v[i] += i % 2 ? oy : ox;
                return CurveTo(v);
            case 'A':
                read(7);
                return ArcTo(v[0], v[1], v[2], v[3] != 0, v[4] != 0, ox + v[5], oy + v[6]);
            default:
                FAIL() << "unexpected path command " << command;
        }
    }

    void Point() { box_.Add(x_, y_); }
    void LineTo(double x, double y) { x_ = x, y_ = y, Point(); }

    void CurveTo(const double c[6]) {
        const double x0 = x_, y0 = y_;
        for (int i = 1; i <= kSteps; ++i) {
            double t = double(i) / kSteps, u = 1 - t;
            double a = u * u * u, b = 3 * u * u * t, e = 3 * u * t * t, f = t * t * t;
            box_.Add(a * x0 + b * c[0] + e * c[2] + f * c[4], a * y0 + b * c[1] + e * c[3] + f * c[5]);
        }
        x_ = c[4], y_ = c[5];
    }

    // The endpoint-to-centre conversion of an elliptical arc, then points along it.
    void ArcTo(double rx, double ry, double angleDeg, bool large, bool sweep, double x, double y) {
        const double phi = angleDeg * std::numbers::pi / 180, cs = std::cos(phi), sn = std::sin(phi);
        const double dx = (x_ - x) / 2, dy = (y_ - y) / 2;
        const double x1 = cs * dx + sn * dy, y1 = -sn * dx + cs * dy;
        rx = std::abs(rx), ry = std::abs(ry);
        const double lambda = x1 * x1 / (rx * rx) + y1 * y1 / (ry * ry);
        if (lambda > 1) rx *= std::sqrt(lambda), ry *= std::sqrt(lambda);
        double num = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
        double k = std::sqrt(std::max(0.0, num / (rx * rx * y1 * y1 + ry * ry * x1 * x1)));
        if (large == sweep) k = -k;
        const double cx1 = k * rx * y1 / ry, cy1 = -k * ry * x1 / rx;
        const double cx = cs * cx1 - sn * cy1 + (x_ + x) / 2, cy = sn * cx1 + cs * cy1 + (y_ + y) / 2;
        const double a0 = std::atan2((y1 - cy1) / ry, (x1 - cx1) / rx);
        double delta = std::atan2((-y1 - cy1) / ry, (-x1 - cx1) / rx) - a0;
        if (sweep && delta < 0) delta += 2 * std::numbers::pi;
        if (!sweep && delta > 0) delta -= 2 * std::numbers::pi;
        for (int i = 1; i <= kSteps; ++i) {
            double a = a0 + delta * i / kSteps;
            box_.Add(cx + rx * std::cos(a) * cs - ry * std::sin(a) * sn,
                     cy + rx * std::cos(a) * sn + ry * std::sin(a) * cs);
        }
        x_ = x, y_ = y;
    }

    void SkipSeparators() {
        while (pos_ < d_.size() && (std::isspace(static_cast<unsigned char>(d_[pos_])) || d_[pos_] == ','))
            ++pos_;
    }

    double Number() {
        SkipSeparators();
        std::size_t used = 0;
        double v = std::stod(d_.substr(pos_), &used);
        pos_ += used;
        return v;
    }

    static constexpr int kSteps = 64;
    const std::string& d_;
    Box& box_;
    std::size_t pos_ = 0;
    double x_ = 0, y_ = 0, startX_ = 0, startY_ = 0;
};

// What a browser draws of an SVG, worked out without fonts: every path's box, the declared viewBox and
// size. A `<text>` element would need a font to measure, so it fails the check outright.
void ExpectDrawingFitsItsBox(const std::string& svg, const std::string& what) {
    SCOPED_TRACE(what);
    EXPECT_EQ(svg.find("<text"), std::string::npos) << "text in the logo takes the reader's font";
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 ([0-9.]+) ([0-9.]+)\"")));
    const double width = std::stod(m[1]), height = std::stod(m[2]);
    ASSERT_NE(svg.find("preserveAspectRatio=\"xMidYMid\""), std::string::npos);  // scaled whole into the box
    Box box;
    int paths = 0;
    const std::regex pathData(" d=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pathData); it != std::sregex_iterator();
         ++it) {
        const std::string d = (*it)[1];
        PathWalker(d, box).Walk();
        ++paths;
    }
    ASSERT_GT(paths, 3);
    EXPECT_GE(box.left, 0);
    EXPECT_GE(box.top, 0);
    EXPECT_LE(box.right, width);
    EXPECT_LE(box.bottom, height);
}

std::string SvgOf(const std::string& html) {
    std::size_t start = html.find("<svg"), end = html.find("</svg>");
    return start == std::string::npos || end == std::string::npos ? "" : html.substr(start, end + 6 - start);
}

TEST(SvgLogo, OutlineFitsTheViewBoxInBothStyles) {
    ExpectDrawingFitsItsBox(GetLogoSVG(300, 88, "#FFFFFF"), "dark");
    ExpectDrawingFitsItsBox(GetLogoSVG(300, 86, "#5F5F5F"), "light");
    for (const char* golden : {"report_split.htm", "report_zone_dark.htm"})
        ExpectDrawingFitsItsBox(SvgOf(test::ReadFile(test::TestDataPath(golden))), golden);
}

TEST(SvgLogo, PlaceholdersAreAllReplaced) {
    const std::string svg = GetLogoSVG(300, 86, "#5F5F5F");
    EXPECT_EQ(svg.find("SET_"), std::string::npos);
    EXPECT_NE(svg.find("width=\"300pt\" height=\"86pt\""), std::string::npos);
    EXPECT_NE(svg.find("<g fill=\"#5F5F5F\">"), std::string::npos);
    EXPECT_NE(svg.find("<path fill=\"#5F5F5F\""), std::string::npos);  // the trademark sign
}

// The walker itself: a circle of radius 10 drawn as two arcs, and a curve whose control points stick
// out further than the curve does.
TEST(SvgLogo, WalkerMeasuresTheDrawnOutline) {
    Box circle;
    PathWalker("M0 10a10 10 0 1 1 20 0a10 10 0 1 1-20 0z", circle).Walk();
    EXPECT_NEAR(circle.top, 0, 0.01);
    EXPECT_NEAR(circle.bottom, 20, 0.01);
    Box curve;
    PathWalker("M0 0C0 -40 100 -40 100 0", curve).Walk();
    EXPECT_NEAR(curve.top, -30, 0.01);
    EXPECT_NEAR(curve.right, 100, 0.01);
}

}  // namespace
}  // namespace kv
