// The per-pixel estimate of the fast column kernel, shared by its scalar and
// AVX2 versions. Only plain data and function declarations live here: the AVX2
// version is compiled for another instruction set, so no inline code may be
// shared with it.
#pragma once

#include <cstdint>

namespace orbenza::projection::fast {

// Row tables, each `padded_rows` long, in this order in one array.
enum Table : int {
    kTanCp = 0,  // double(tan(mr) * cp)
    kCosCp,      // double(cos(mr) * cp)
    kSinSp,      // double(sin(mr) * sp)
    kDeltaD,     // bound on |estimated d - exact d + 1e-20|
    kQNum,       // safety * kDeltaD: q's error is at most eq0 + kQNum / M
    kRowBound,   // safety * bound on the row sum's error; infinite: never estimate this row
    kAbsTanCp,   // a double >= |tan(mr) * cp|; infinite on pole rows
    kSharedY,    // Y of a row whose w is the same in every column; NaN otherwise
    kTables
};

// Everything the estimate of one column needs.
struct Job {
    const double* table;        // the row tables
    std::int32_t padded_rows;   // length of each table, a multiple of 4
    std::int32_t b;             // texture width
    double q_scale;             // b / 2pi, stored
    double lambda;              // b * lambda0 / 360, stored
    double eq0;                 // q's error bound apart from d's
    double es0;                 // the column sum's own rounding bound
    double w_limit;             // |w| above this is left to the exact path
    double cos_l;               // the column's exact cos l and sin l
    double sin_l;
    double sp_cos_l;            // double(sp * cos l)
    double two_pi;              // double(2pi)
    double tau;                 // rows with kAbsTanCp <= tau share d, hence X = x_shared; -1: none
    double x_shared;
};

// What one estimate call left to do.
struct Tally {
    std::int32_t flagged = 0;  // rows with a non-zero fix
    std::int32_t shared = 0;   // coordinates near a boundary taken from the shared row or column value
};

// Estimates rows [i0, i1) of one column: writes (X, Y) of row i to xy[2 * (i - i0)]
// and xy[2 * (i - i0) + 1], and fix[i - i0] = 1 when X, | 2 when Y must be
// recomputed exactly (its written value is then meaningless). A coordinate
// whose sum is too near a boundary takes the shared value where there is one.
Tally estimate_scalar(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix);
// Same results' guarantees with four rows at a time; needs AVX2 and FMA. i0 must be a multiple of 4.
Tally estimate_avx2(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix);

}  // namespace orbenza::projection::fast
