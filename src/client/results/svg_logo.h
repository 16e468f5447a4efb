// The product logo at the top of an HTML report, as inline SVG on one line.
#pragma once

#include <string>

namespace kv {

// The logo drawn width x height points with the given fill colour text ("#5F5F5F").
std::string GetLogoSVG(int width, int height, const std::string& fill);

}  // namespace kv
