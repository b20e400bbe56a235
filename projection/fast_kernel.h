// The per-pixel estimate of the fast column kernel, shared by its scalar and
// AVX2 versions. Only plain data and function declarations live here: the AVX2
// version is compiled for another instruction set, so no inline code may be
// shared with it (the linker could keep its copy for the scalar path too).
// The kernel fills the job, row table pointers included, in the normally
// compiled fast_mapping.cpp.
#pragma once

#include <cstdint>

namespace orbenza::projection::fast {

// The estimate's tables of the rows, indexed by row; each is padded to a
// multiple of 4 rows.
struct RowTables {
    const double* tan_cp;      // double(tan(mr) * cp)
    const double* cos_cp;      // double(cos(mr) * cp)
    const double* sin_sp;      // double(sin(mr) * sp)
    const double* delta_d;     // bound on |estimated d - exact d + 1e-20|
    const double* q_num;       // safety * delta_d: q's error is at most eq0 + q_num / M
    const double* row_bound;   // safety * bound on the row sum's error; infinite: never estimate this row
    const double* abs_tan_cp;  // a double >= |tan(mr) * cp|; infinite on pole rows
    const double* shared_y;    // Y of a row whose w is the same in every column; NaN otherwise
};

// Everything the estimate of one column needs.
struct Job {
    RowTables rows;
    // The run's constants.
    std::int32_t b;  // texture width
    double q_scale;  // b / 2pi, stored
    double lambda;   // b * lambda0 / 360, stored
    double eq0;      // q's error bound apart from d's
    double es0;      // the column sum's own rounding bound
    double w_limit;  // |w| above this is left to the exact path
    double two_pi;   // double(2pi)
    // The column's values.
    double cos_l;  // the column's exact cos l and sin l
    double sin_l;
    double sp_cos_l;  // double(sp * cos l)
    double tau;       // rows with abs_tan_cp <= tau share d, hence X = x_shared; -1: none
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
// Same results' guarantees with four rows at a time; needs AVX2 and FMA. Rows may start anywhere: the
// tables hold three rows past the last.
Tally estimate_avx2(const Job& job, std::int32_t i0, std::int32_t i1, std::int32_t* xy, std::uint8_t* fix);

}  // namespace orbenza::projection::fast
