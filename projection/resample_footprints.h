// Where the made pixels of a smooth projection read, a tile row at a time:
// plain data only, since the AVX2 version is compiled for another
// instruction set and no inline code may be shared with it.
#pragma once

#include <cstdint>

namespace orbenza::projection::smooth {

// A made row's part of the mapping.
struct RowFrame {
    double sm, cm;        // sine and cosine of the row's latitude m
    double sp, cp;        // sine and cosine of phi0
    double column_angle;  // the fall of l from one column to the next
    double row_angle;     // the fall of m from one row to the next
    double to_columns;    // texture pixels per radian
    double shift;         // b lambda0 / 360, in columns
    double b;             // the texture's width
};

// Per made pixel: the point it reads (x, y in texture pixels, integer
// points their centres) and how many texture pixels it spans along the
// texture's rows (scale_x, infinite at a pole) and columns (scale_y).
struct Footprints {
    double* x;
    double* y;
    double* scale_x;
    double* scale_y;
};

// The footprints of `count` made pixels of a row at longitudes l whose
// sines and cosines are sin_l[k] and cos_l[k]: the rotation in double
// precision and its derivatives along the made row (l falls) and down its
// column (m falls). Both read and write `count` rounded up to a multiple of
// four; each pixel depends on its own l only.
// With the C library's arc tangents:
void footprints_scalar(const RowFrame& row, const double* sin_l, const double* cos_l, std::int32_t count,
                       const Footprints& out);
// Four at a time, arc tangents within 2.5 ulp (arc_tangent_avx2.h); needs AVX2 and FMA
// (the arithmetic is otherwise the scalar version's, operation for operation).
void footprints_avx2(const RowFrame& row, const double* sin_l, const double* cos_l, std::int32_t count,
                     const Footprints& out);

}  // namespace orbenza::projection::smooth
