#include "pole_pick.h"

#include <charconv>
#include <cmath>
#include <string_view>

#include "mapping.h"
#include "picture_files.h"

namespace orbenza::workflow {

namespace {

constexpr int kMostDecimals = 12;

std::string fixed(double value, int decimals) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals).ptr;
    const std::string_view out(text, std::size_t(end - text));
    // No "-0": a zero is a zero.
    if (out.find_first_not_of("-0.") == std::string_view::npos) return std::string(1, '0');
    return std::string(out);
}

// Every column of row 0 reads (x, y).
bool row_0_reads(const projection::MappingSettings& s, std::int32_t x, std::int32_t y) {
    fpu::Scope scope;
    for (std::int32_t column = 0; column < s.c; ++column)
        if (projection::map_pixel(s, column, 0) != projection::SourcePixel{x, y}) return false;
    return true;
}

}  // namespace

std::optional<PoleAngles> pole_at(std::int32_t width, std::int32_t x, std::int32_t y, fpu::ext scroll_deg) {
    if (width < 4 || x < 0 || x >= width || y < 0) return std::nullopt;
    // Row 0 is the new pole: texture latitude phi0 and longitude angle pi,
    // read at row trunc(b/4 - b phi0/360) and column b - 1 - (trunc(b/2 +
    // b lambda0/360) mod b). The middle of each pixel's range first; fewer
    // decimals where they still fall inside it.
    const double b = width;
    const double latitude = 90 - 360 * (y + 0.5) / b;
    if (!(latitude > -90)) return std::nullopt;
    double longitude = 360 * ((b - 1 - x) + 0.5 - b / 2) / b;
    if (longitude < 0) longitude += 360;
    const auto hits = [&](const PoleAngles& texts) {
        const Angles angles = angles_of(texts.latitude, texts.longitude, "0");
        return row_0_reads({width, width, angles.phi0_deg, angles.lambda0_deg, scroll_deg}, x, y);
    };
    // The latitude first, with the longitude in full, then the longitude.
    PoleAngles texts{{}, fixed(longitude, kMostDecimals)};
    for (int decimals = 0; decimals <= kMostDecimals && texts.latitude.empty(); ++decimals)
        if (PoleAngles tried{fixed(latitude, decimals), texts.longitude}; hits(tried)) texts = tried;
    if (texts.latitude.empty()) return std::nullopt;
    for (int decimals = 0; decimals <= kMostDecimals; ++decimals)
        if (PoleAngles tried{texts.latitude, fixed(longitude, decimals)}; hits(tried)) return tried;
    return std::nullopt;
}

}  // namespace orbenza::workflow
