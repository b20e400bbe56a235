// The rotated-sphere mapping for whole output columns, estimated in double
// precision and confirmed against a proven error bound.
//
// Principle of operation. The exact mapping (map_pixel) keeps every named
// quantity as a double computed at extended precision, and a source pixel comes
// from truncating two sums, so a pixel whose sum lies on a row or column
// boundary depends on the last bit of the x87 unit's arithmetic. Away from those
// boundaries the last bits do not matter: there the per-pixel part (d, w, the
// arcsine and the two-argument arctangent, the two sums) is computed in double
// precision, four rows at a time where the processor allows, and every sum that
// lies closer to an integer than the proven error bound of the estimate, and
// every pixel outside the region the proof covers, is recomputed on the x87 unit
// exactly as map_pixel computes it. The run, row and column terms are the exact
// ones, computed once on the x87 unit. The result is bit for bit map_pixel's.
//
// The bound and why it holds are set out in fast_mapping.cpp.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "mapping.h"
#include "mapping_steps.h"

namespace orbenza::projection {

namespace fast {
struct Job;
struct Tally;
}  // namespace fast

// Which code estimates the pixels: chosen from the processor, or forced (tests).
enum class FastPath : std::uint8_t { Auto, Scalar, Avx2 };

// What one or more map_column calls did, for benchmarks and tests.
struct FastStats {
    std::uint64_t pixels = 0;         // pixels mapped
    std::uint64_t exact_pixels = 0;   // pixels with at least one coordinate recomputed on the x87 unit
    std::uint64_t exact_columns = 0;  // source columns (X) recomputed on the x87 unit
    std::uint64_t exact_rows = 0;     // source rows (Y) recomputed on the x87 unit
    std::uint64_t shared = 0;         // coordinates near a boundary taken from a proven-constant row or column value

    FastStats& operator+=(const FastStats& o) {
        pixels += o.pixels;
        exact_pixels += o.exact_pixels;
        exact_columns += o.exact_columns;
        exact_rows += o.exact_rows;
        shared += o.shared;
        return *this;
    }
};

// One kernel per run, shared by the threads that map its columns: where
// usable() holds, map_column stands in for ColumnMapper::map_column with the
// same contract; elsewhere the run keeps its ColumnMapper.
class FastColumnKernel {
public:
    // Never throws. Settings outside the region the error bound covers (see
    // usable()) leave the kernel unusable; it then maps through map_pixel.
    explicit FastColumnKernel(const MappingSettings& s, FastPath path = FastPath::Auto);

    // True when the settings lie inside the proven region: b >= 1, 4 <= c <=
    // kMaxWidth, phi0, lambda0 and sigma finite with |phi0|, |sigma| <= 1e6 and
    // b * (1 + |lambda0| / 360) + 4 <= 2^30, on a processor with an x87 unit.
    // No pixel of such settings can fail. Otherwise the caller should use its
    // exact column mapper; map_column still gives exact results and errors,
    // but through map_pixel, one pixel at a time.
    bool usable() const { return usable_; }

    // The path the estimates take (Scalar when AVX2 was asked for but is missing).
    FastPath path() const { return path_; }

    // The rows of one column: c div 2, or 0 when c < 2.
    std::int32_t rows() const { return rows_; }

    // Fills out[0 .. rows()) with the sources of column x, 0 <= x < c. Returns
    // rows() when every pixel mapped; otherwise the index i of the first pixel
    // that failed, with `error` set to the exception map_pixel throws for (x, i),
    // and out[0 .. i) filled. Thread-safe (runs in its own fpu::Scope). When
    // `stats` is given, this call's counts are added to it. With `rows` at or
    // above 0, only the first `rows` rows (at most rows()) are mapped and
    // rows is the count when none failed.
    std::int32_t map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error, FastStats* stats = nullptr,
                            std::int32_t rows = -1) const;

    // The exact terms of one output column that every row uses.
    struct Column {
        steps::Longitude l;
        double sp_cos_l = 0;        // fl_d(sp * cos l), the estimate's
        double tau = -1;            // rows with |tan(mr) * cp| <= tau share d; negative: none
        std::int32_t x_shared = 0;  // X of those rows
        bool estimable = false;     // the estimate's inputs are in its range
    };

    // Column x's terms, for a caller that maps the column's rows a piece at a
    // time: computing them costs as much as a few hundred rows. Only when
    // usable() (throws std::logic_error otherwise).
    Column column(std::int32_t x) const;

    // Rows [first, rows) of column x, whose terms are `col`, into
    // out[0 .. rows - first): what map_column gives for them. Only when
    // usable(), where no pixel fails.
    void map_rows(std::int32_t x, const Column& col, std::int32_t first, std::int32_t rows, SourcePixel* out) const;

    // Widest output the kernel takes: its row tables stay below ~10 MB.
    static constexpr std::int32_t kMaxWidth = 1 << 18;

private:
    enum class RowKind : std::uint8_t { Pole, Exact, Fast };

    // The exact terms of one row, as map_pixel holds them.
    struct Row {
        RowKind kind = RowKind::Exact;
        SourcePixel pole{};  // the source of every pixel of a pole row
        steps::RowProducts products;
    };

    // Construction: the run's terms, then each row's exact terms, shared value and bounds.
    void build_rows();
    void set_run_terms();
    SourcePixel pole_source(steps::Rotation rotation) const;
    void set_shared_values(std::int32_t i, const steps::RowProducts& row);
    bool set_estimate_bounds(std::int32_t i, const steps::RowProducts& row);
    double& table(int which, std::int32_t i);

    // A column: its exact terms, the estimate of a chunk of rows, the exact fix-up of what it left.
    Column column_terms(std::int32_t x) const;
    fast::Job job_for(const Column& col) const;
    fast::Tally estimate(const Column& col, const fast::Job& job, std::int32_t i0, std::int32_t i1, SourcePixel* out,
                         std::uint8_t* fix) const;
    std::int32_t fix_up(const Column& col, std::int32_t i0, std::int32_t i1, const std::uint8_t* fix, SourcePixel* out,
                        FastStats& counts, std::exception_ptr& error) const;
    std::int32_t map_rows_of(const Column& col, std::int32_t first, std::int32_t end, SourcePixel* out,
                             std::exception_ptr& error, FastStats* stats) const;
    std::int32_t map_exactly(std::int32_t x, std::int32_t first, std::int32_t rows, SourcePixel* out,
                             std::exception_ptr& error, FastStats* stats) const;

    // The exact steps the fix-up takes, as map_pixel takes them.
    std::int32_t source_x(double q) const;
    std::int32_t source_y(double phi) const;
    std::int32_t x_from_d(double d, double sin_l) const;
    std::int32_t y_from_w(double w) const;

    MappingSettings s_;
    bool usable_ = false;
    FastPath path_ = FastPath::Scalar;
    std::int32_t rows_ = 0;

    steps::Tilt tilt_;    // sin(phi0) and cos(phi0), stored
    fpu::ext shift_ = 0;  // b * lambda0 / 360, at extended precision

    std::vector<Row> row_;
    // Row tables of the estimate, one block of padded rows each (see fast_kernel.h).
    std::vector<double> table_;
    std::int32_t padded_rows_ = 0;
    // Run constants of the estimate.
    double q_scale_ = 0;  // b / 2pi, stored
    double lambda_ = 0;   // b * lambda0 / 360, stored
    double eq0_ = 0;      // bound on q's error apart from d's
    double es0_ = 0;      // bound on the rounding of the column sum
};

}  // namespace orbenza::projection
