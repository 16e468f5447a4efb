/*
 * GetLogoSVG turns one fixed SVG template into the logo by replacing, in turn, every width, height
 * and fill placeholder with the caller's values. The replacing is done by a single helper that
 * works on a copy of the text.
 */
#include "client/results/svg_logo.h"

namespace kv {
namespace {

// A speed gauge beside the word mark. The placeholders are filled in by GetLogoSVG.
constexpr const char* kTemplate =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 715 204\" preserveAspectRatio=\"xMidYMid\" "
    "width=\"SET_WIDTHpt\" height=\"SET_HEIGHTpt\">"
    "<g fill=\"SET_FILL\">"
    "<path d=\"M102 20a92 92 0 0 0-92 92h24a68 68 0 0 1 136 0h24a92 92 0 0 0-92-92z\"/>"
    "<path d=\"M96 118l52-62 8 7-48 66a10 10 0 1 1-12-11z\"/>"
    "<path d=\"M40 150h124v16H40z\"/>"
    "<text x=\"214\" y=\"138\" font-family=\"Arial, sans-serif\" font-size=\"112\" "
    "font-weight=\"bold\">Korvelant</text>"
    "</g>"
    "<text x=\"684\" y=\"60\" font-family=\"Arial, sans-serif\" font-size=\"30\" fill=\"SET_FILL\">"
    "\u2122</text>"
    "</svg>";

std::string ReplaceAll(std::string text, const std::string& key, const std::string& value) {
    // The next search starts just past the inserted value rather than at pos, so a value that
    // contains the key is never replaced again. For example, after putting a 7-byte value at pos
    // 40, the search resumes at 47.
    for (std::size_t pos = text.find(key); pos != std::string::npos; pos = text.find(key, pos + value.size()))
        text.replace(pos, key.size(), value);
    return text;
}

}  // namespace

std::string GetLogoSVG(int width, int height, const std::string& fill) {
    // Numbers are inserted bare because the template already follows each placeholder with "pt".
    // For example, width 300 gives width="300pt".
    std::string svg = ReplaceAll(kTemplate, "SET_WIDTH", std::to_string(width));
    svg = ReplaceAll(svg, "SET_HEIGHT", std::to_string(height));
    return ReplaceAll(svg, "SET_FILL", fill);
}

}  // namespace kv
