// Shared helpers for the mapping tests: run one pixel through map_pixel or
// through a whole ColumnMapper column, and name an error by its type and text.
#pragma once

#include <exception>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include "column_mapper.h"
#include "mapping.h"

namespace orbenza::projection {

// Names a failing row's settings.
inline std::ostream& operator<<(std::ostream& os, const MappingSettings& s) {
    return os << "b=" << s.b << " c=" << s.c << " phi0=" << s.phi0_deg << " lambda0=" << s.lambda0_deg
              << " sigma=" << static_cast<double>(s.sigma_deg);
}

namespace testing {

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
        return map_pixel(s, x, i);
    } catch (...) {
        error = std::current_exception();
        return {0, 0};
    }
}

// The same pixel taken from ColumnMapper's column x.
inline SourcePixel column_pixel(const MappingSettings& s, std::int32_t x, std::int32_t i, std::exception_ptr& error) {
    const ColumnMapper mapper(s);
    std::vector<SourcePixel> column(static_cast<std::size_t>(mapper.rows()));
    std::exception_ptr column_error;
    const std::int32_t mapped = mapper.map_column(x, column.data(), column_error);
    if (i < mapped) return column[static_cast<std::size_t>(i)];
    error = column_error;
    return {0, 0};
}

}  // namespace testing
}  // namespace orbenza::projection
