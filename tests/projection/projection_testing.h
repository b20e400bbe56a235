// Helpers shared by the projection tests: names for settings and errors in
// failure messages, the exact mapping one pixel or one column at a time, the
// settings a run's fields give, and pictures to project (compared with
// same_pixels from tests/pictures.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <ostream>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "column_mapper.h"
#include "mapping.h"
#include "picture.h"
#include "pictures.h"
#include "run.h"
#include "window_run.h"

namespace orbenza::projection {

// Names a failing row's settings, with every digit of the angles.
inline std::ostream& operator<<(std::ostream& os, const MappingSettings& s) {
    std::ostringstream text;
    text.precision(17);
    text << "b=" << s.b << " c=" << s.c << " phi0=" << s.phi0_deg << " lambda0=" << s.lambda0_deg
         << " sigma=" << static_cast<double>(s.sigma_deg);
    return os << text.str();
}

// Shows a source pixel as (x, y) in failure messages.
inline void PrintTo(const SourcePixel& p, std::ostream* os) {
    *os << "(" << p.x << ", " << p.y << ")";
}

}  // namespace orbenza::projection

namespace orbenza::test {

using projection::MappingSettings;
using projection::SourcePixel;

inline std::string describe(const MappingSettings& s) {
    std::ostringstream text;
    text << s;
    return text.str();
}

// "<type>: <text>" of an exception, "" for none.
inline std::string describe(const std::exception_ptr& error) {
    if (!error) return "";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return std::string(typeid(e).name()) + ": " + e.what();
    } catch (...) {
        return "non-standard exception";
    }
}

// map_pixel in its scope; the error it throws, if any, goes to `error`.
inline SourcePixel exact_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i, std::exception_ptr& error) {
    fpu::Scope scope;
    try {
        return projection::map_pixel(s, x, i);
    } catch (...) {
        error = std::current_exception();
        return {0, 0};
    }
}

// Rows [0, rows) of column x through map_pixel, up to the first that fails,
// whose error goes to `error`.
inline std::vector<SourcePixel> exact_column(const MappingSettings& s, std::int32_t x, std::int32_t rows,
                                             std::exception_ptr& error) {
    std::vector<SourcePixel> column;
    fpu::Scope scope;
    for (std::int32_t i = 0; i < rows; ++i) {
        try {
            column.push_back(projection::map_pixel(s, x, i));
        } catch (...) {
            error = std::current_exception();
            break;
        }
    }
    return column;
}

// The same pixel taken from ColumnMapper's column x.
inline SourcePixel column_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i, std::exception_ptr& error) {
    const projection::ColumnMapper mapper(s);
    std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
    std::exception_ptr column_error;
    const std::int32_t mapped = mapper.map_column(x, column.data(), column_error);
    if (i < mapped) return column[static_cast<std::size_t>(i)];
    error = column_error;
    return {0, 0};
}

// The settings of a run's fields, read with the C library (angles with ".").
inline MappingSettings settings_of(const workflow::RunFields& fields) {
    return {std::atoi(fields.texture_width.c_str()), std::atoi(fields.output_width.c_str()),
            std::strtod(fields.latitude.c_str(), nullptr), std::strtod(fields.longitude.c_str(), nullptr),
            std::strtold(fields.scroll.c_str(), nullptr)};
}

// Every pixel its own colour, so a copied pixel shows where it came from.
inline Colour pattern(std::int32_t x, std::int32_t y) {
    return rgb(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), static_cast<std::uint8_t>(0x40 + x / 256));
}

inline Picture pattern_picture(std::int32_t width, std::int32_t height) {
    Bitmap bitmap(width, height, display_format());
    for (std::int32_t y = 0; y < height; ++y)
        for (std::int32_t x = 0; x < width; ++x) bitmap.set_pixel(x, y, pattern(x, y));
    Picture picture;
    picture.set_bitmap(std::move(bitmap));
    return picture;
}

inline Picture plain_picture(std::int32_t width, std::int32_t height, Colour colour) {
    Bitmap bitmap(width, height, display_format());
    bitmap.fill(colour);
    Picture picture;
    picture.set_bitmap(std::move(bitmap));
    return picture;
}

}  // namespace orbenza::test
