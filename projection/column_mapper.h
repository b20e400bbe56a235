// The rotated-sphere mapping for whole output columns.
//
// map_pixel repeats, for every pixel, work that depends only on the run (the
// sine and cosine of phi0), only on the row (m and its tangent, sine and
// cosine) or only on the column (theta, l and its sine and cosine). The column
// mapper does each of those once and keeps the results at the precision
// map_pixel holds them (stored doubles stay doubles, extended partial products
// stay extended), so every pixel it gives is bit for bit map_pixel's, and a
// pixel that fails raises the exception map_pixel raises for it, at the same
// step.
//
// Where the settings allow it, the columns go through the fast kernel instead
// (fast_mapping.h): double-precision estimates checked against a proven error
// bound, with the same results and the same contract.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "mapping.h"
#include "mapping_steps.h"

namespace orbenza::projection {

class FastColumnKernel;

class ColumnMapper {
public:
    enum class Speed : std::uint8_t {
        Fast,       // the fast kernel wherever it is usable
        ExactOnly,  // always the x87 steps (tests compare the two)
    };

    // Never throws: a term that cannot be computed fails at the pixels that use it.
    explicit ColumnMapper(const MappingSettings& s, Speed speed = Speed::Fast);

    ~ColumnMapper();
    ColumnMapper(const ColumnMapper&) = delete;
    ColumnMapper& operator=(const ColumnMapper&) = delete;

    // True when the fast kernel maps the columns: then no pixel of the grid
    // can fail, since the settings lie in the region its proof covers.
    bool fast() const { return fast_ != nullptr; }

    // The rows of one column: c div 2, or 0 when c < 2.
    std::int32_t rows() const { return rows_; }

    // Fills out[0 .. rows()) with the sources of column x. Returns rows() when
    // every pixel mapped; otherwise the index i of the first pixel that failed,
    // with `error` set to the exception map_pixel throws for (x, i); out[0 .. i)
    // are filled then. Thread-safe: runs in its own fpu::Scope.
    std::int32_t map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error) const;

    // The same for a column of which only the first `rows` rows are wanted
    // (rows below an output picture, or beyond its right edge): fills
    // out[0 .. min(rows, rows())) and returns what map_column returns, with the
    // same error, but the rows from `rows` on are only checked for a failure,
    // at a cost that does not grow with their number (but see check_rows).
    std::int32_t map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error, std::int32_t rows) const;

    // Fills out[0 .. rows) with the sources of column x's first `rows` rows
    // (at most rows()), the same as map_column gives them. Only when fast().
    void map_rows(std::int32_t x, std::int32_t rows, SourcePixel* out) const;

    // The terms of every column, each worked out once and kept, for columns
    // mapped a few rows at a time: working them out costs as much as a few
    // hundred rows. Only when fast() (throws std::logic_error otherwise).
    class KeptColumns {
    public:
        // Room for every column's terms, none worked out yet.
        explicit KeptColumns(const ColumnMapper& mapper);
        ~KeptColumns();
        KeptColumns(const KeptColumns&) = delete;
        KeptColumns& operator=(const KeptColumns&) = delete;

        // Works out column x's terms; different columns may be kept at once
        // on different threads.
        void keep(std::int32_t x);
        // Rows [first, rows) of column x, kept before, into out[0 .. rows - first),
        // the same as map_column gives them.
        void map_rows(std::int32_t x, std::int32_t rows, SourcePixel* out, std::int32_t first) const;

    private:
        struct Terms;
        const ColumnMapper& mapper_;
        std::unique_ptr<Terms[]> terms_;
    };

private:
    // Everything of one row that does not depend on the column.
    struct RowTerms {
        std::exception_ptr latitude_error;  // m failed: raised before the column's terms
        std::exception_ptr rotation_error;  // the rotation's own terms failed: raised after them
        steps::Rotation rotation = steps::Rotation::General;
        steps::RowProducts products;  // general rows only
    };

    // Everything of one column that does not depend on the row.
    struct ColumnTerms {
        std::exception_ptr error;
        steps::Longitude l;
        fpu::ext sp_cos_l = 0;  // sp * cos l
    };

    RowTerms row_terms(std::int32_t i) const;
    RowTerms row(std::int32_t i) const;
    ColumnTerms column_terms(std::int32_t x) const;
    SourcePixel source(const ColumnTerms& column, const RowTerms& row) const;
    fpu::ext column_sum(const ColumnTerms& column, const RowTerms& row) const;
    bool general_rows_bounded(const ColumnTerms& column) const;
    bool sums_clear(fpu::ext a, fpu::ext b) const;
    void check_rows(const ColumnTerms& column, std::int32_t& i) const;

    MappingSettings s_;
    std::int32_t rows_ = 0;

    // Terms of the whole run, each with the error its first use raises.
    std::exception_ptr tilt_error_;
    steps::Tilt tilt_;
    std::exception_ptr north_error_;
    steps::SphereAngles north_;  // phi' and q of the row at exactly 90 degrees
    std::exception_ptr south_error_;
    steps::SphereAngles south_;  // phi' and q of a row at exactly -90 degrees
    fpu::ext shift_ = 0;         // b * lambda0 / 360: the longitude shift in columns

    fpu::ext pole_tan_ = 0;  // |tan(mr)| at m = 90 degrees, the largest of any row
    // No column sum b q / 2pi + shift can leave the 64-bit range (see check_rows).
    bool sums_in_range_ = false;

    std::vector<RowTerms> row_cache_;  // rows [0, size) computed up front

    std::unique_ptr<FastColumnKernel> fast_;  // set when it maps every column
};

}  // namespace orbenza::projection
