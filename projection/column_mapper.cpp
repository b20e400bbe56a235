#include "column_mapper.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "fast_mapping.h"

namespace orbenza::projection {

namespace {

// Rows whose terms are kept up front (80 bytes each); taller outputs compute
// the rows beyond this per pixel, which is slower but needs no memory.
constexpr std::int32_t kMaxCachedRows = 1 << 16;

// How far from the 64-bit limits two rows' column sums must be for the sums
// of the rows between them to be in range (see check_rows).
constexpr fpu::ext kSumMargin = 16;
constexpr fpu::ext kSumLimit = 9223372036854775808.0L;  // 2^63

// Calls `compute`; an error it throws is kept for the pixels that need its result.
template <typename F>
std::exception_ptr deferred(F&& compute) {
    try {
        compute();
        return nullptr;
    } catch (...) {
        fpu::clear();
        return std::current_exception();
    }
}

}  // namespace

ColumnMapper::~ColumnMapper() = default;

ColumnMapper::ColumnMapper(const MappingSettings& s, Speed speed) : s_(s) {
    rows_ = s.c < 2 ? 0 : s.c / 2;
    if (speed == Speed::Fast) {
        auto kernel = std::make_unique<FastColumnKernel>(s);
        if (kernel->usable()) {
            fast_ = std::move(kernel);
            return;  // the kernel keeps its own exact terms
        }
    }
    fpu::Scope scope;
    const double phi0 = s.phi0_deg;
    tilt_error_ = deferred([&] { tilt_ = steps::tilt(phi0); });
    north_error_ = deferred([&] { north_ = steps::north_pole(phi0); });
    south_error_ = deferred([&] { south_ = steps::south_pole(phi0); });
    shift_ = steps::column_shift(s.b, s.lambda0_deg);
    fpu::clear();
    // |tan(mr)| is largest at m = +-90 (see general_rows_bounded).
    pole_tan_ = std::fabs(steps::row_products(90, steps::Tilt{0, 1}).tan_mr_cp);
    // q lies in [0, 2pi], so a sum lies within |b| of the shift.
    sums_in_range_ = std::isless(std::fabs(shift_) + std::fabs(static_cast<fpu::ext>(s.b)) + kSumMargin, kSumLimit);
    fpu::clear();

    try {
        const std::int32_t cached = rows_ < kMaxCachedRows ? rows_ : kMaxCachedRows;
        row_cache_.reserve(static_cast<std::size_t>(cached));
        for (std::int32_t i = 0; i < cached; ++i) row_cache_.push_back(row_terms(i));
    } catch (const std::bad_alloc&) {
        // Without the cache every row is computed where it is needed.
        row_cache_.clear();
        row_cache_.shrink_to_fit();
    }
}

ColumnMapper::RowTerms ColumnMapper::row_terms(std::int32_t i) const {
    RowTerms row;
    double m = 0;
    row.latitude_error = deferred([&] { m = steps::latitude(i, s_.c); });
    if (row.latitude_error) return row;

    row.rotation = steps::rotation(m, s_.phi0_deg);
    switch (row.rotation) {
        case steps::Rotation::NorthPole: row.rotation_error = north_error_; break;
        case steps::Rotation::SouthPole: row.rotation_error = south_error_; break;
        case steps::Rotation::General:
        default:
            row.rotation_error = tilt_error_;
            if (!row.rotation_error)
                row.rotation_error = deferred([&] { row.products = steps::row_products(m, tilt_); });
            break;
    }
    return row;
}

ColumnMapper::RowTerms ColumnMapper::row(std::int32_t i) const {
    return i < static_cast<std::int32_t>(row_cache_.size()) ? row_cache_[static_cast<std::size_t>(i)] : row_terms(i);
}

ColumnMapper::ColumnTerms ColumnMapper::column_terms(std::int32_t x) const {
    ColumnTerms column;
    // theta cannot fail: c >= 2 here.
    const double theta = steps::theta(x, s_.c);
    column.error = deferred([&] { column.l = steps::longitude(s_.sigma_deg, theta); });
    column.sp_cos_l = steps::sp_cos_l(tilt_, column.l.cos_l);
    return column;
}

SourcePixel ColumnMapper::source(const ColumnTerms& column, const RowTerms& row) const {
    if (row.latitude_error) std::rethrow_exception(row.latitude_error);
    if (column.error) std::rethrow_exception(column.error);
    if (row.rotation_error) std::rethrow_exception(row.rotation_error);

    steps::SphereAngles angles;
    switch (row.rotation) {
        case steps::Rotation::NorthPole: angles = north_; break;
        case steps::Rotation::SouthPole: angles = south_; break;
        case steps::Rotation::General:
        default: {
            const double d = steps::d(column.sp_cos_l, row.products);
            const double w = steps::w(row.products, column.l.cos_l);
            angles.phi = steps::phi_from_w(w);
            angles.q = steps::q_from_d(column.l.sin_l, d);
            break;
        }
    }

    const double q = steps::wrap_q(angles.q);
    return {steps::source_x(s_.b, q, shift_), steps::source_y(s_.b, angles.phi)};
}

// The sum that source_x truncates, for a general row that mapped.
fpu::ext ColumnMapper::column_sum(const ColumnTerms& column, const RowTerms& row) const {
    const double d = steps::d(column.sp_cos_l, row.products);
    const double q = steps::wrap_q(steps::q_from_d(column.l.sin_l, d));
    return static_cast<fpu::ext>(s_.b) * q / fpu::kTwoPi + shift_;
}

// |d| <= |sp cos l| + |cp tan(mr)| and |w| <= |cp cos l| + |sp|; a factor of
// 2 covers the roundings. (|cos l| is 1 at most, unless l is beyond the
// range of fcos, which leaves it as it is.) A failing tilt fails every
// general row alike.
bool ColumnMapper::general_rows_bounded(const ColumnTerms& column) const {
    if (tilt_error_) return true;
    const fpu::ext tilt = std::fabs(static_cast<fpu::ext>(tilt_.sp)) + std::fabs(static_cast<fpu::ext>(tilt_.cp));
    // Quiet comparisons: a NaN must not raise a flag that a later step reports.
    return std::isless(2 * tilt * (std::fabs(static_cast<fpu::ext>(column.l.cos_l)) + pole_tan_),
                       static_cast<fpu::ext>(std::numeric_limits<double>::max()));
}

bool ColumnMapper::sums_clear(fpu::ext a, fpu::ext b) const {
    return std::isless(std::fabs(a) + kSumMargin, kSumLimit) && std::isless(std::fabs(b) + kSumMargin, kSumLimit);
}

// Rows [i, rows()) of a column, checked for a failure without their sources
// being kept: throws the first one's error, with `i` at its row.
//
// A run stops at its first failing pixel in column order, so the rows that
// fall outside the output picture still decide where a run stops, though
// their sources are never used. The pole rows (row 0 at 90 degrees, the last
// at -90) take angles of their own and go through the steps. A general row
// can fail only
//  - by the column's terms (l), the run's (the tilt) or a NaN among them, b =
//    0, which fail every general row of the column alike: the first shows it;
//  - by d or w beyond the double range, which general_rows_bounded excludes;
//    asin, atan2, the wrap and the row sum (|b/4 - b phi' / 2pi| <= |b| / 2)
//    cannot fail on finite values;
//  - by a column sum b q / 2pi + shift beyond 64 bits, which depends on the
//    row, but only where |shift| comes within |b| of 2^63 (sums_in_range_
//    false). Down a column m falls, so tan(mr) and d move one way and q =
//    atan2(sin l, d) (sin l fixed, q wrapped into [0, 2pi]) with them: the sums
//    of the rows between two rows lie between theirs, give or take the
//    rounding of q (|b| 2^-50 < 1). When the two end rows' sums are clear of
//    the limits by kSumMargin, every row between is; otherwise the rows go
//    through the steps one by one up to the failure.
// So a run whose first pixel raised nothing can still fail further down: at
// a south pole row (phi0 = -1e200: phi' beyond 64 bits of rows), or at the
// column sums of a longitude near 2^63 / b turns.
void ColumnMapper::check_rows(const ColumnTerms& column, std::int32_t& i) const {
    if (rows_ - i <= 4 || !general_rows_bounded(column)) {
        for (; i < rows_; ++i) (void)source(column, row(i));
        return;
    }
    if (i == 0 && row(0).rotation != steps::Rotation::General) {
        (void)source(column, row(0));
        i = 1;
    }
    const RowTerms last = row(rows_ - 1);
    const std::int32_t end = last.rotation == steps::Rotation::General ? rows_ : rows_ - 1;  // general rows [i, end)
    const std::int32_t first = i;
    const RowTerms first_row = row(first);
    (void)source(column, first_row);
    if (!sums_in_range_) {
        const RowTerms end_row = row(end - 1);
        bool clear = false;
        try {
            (void)source(column, end_row);
            clear = sums_clear(column_sum(column, first_row), column_sum(column, end_row));
        } catch (...) {
            fpu::clear();  // a failure between the two comes first
        }
        if (!clear)
            for (i = first + 1; i < end; ++i) (void)source(column, row(i));
    }
    i = end;
    if (end < rows_) (void)source(column, last);
    i = rows_;
}

void ColumnMapper::map_rows(std::int32_t x, std::int32_t rows, SourcePixel* out) const {
    if (!fast_) throw std::logic_error("map_rows: pixels of these settings may fail");
    std::exception_ptr error;
    fast_->map_column(x, out, error, nullptr, rows);
    if (error) std::rethrow_exception(error);
}

struct ColumnMapper::KeptColumns::Terms {
    FastColumnKernel::Column column;
};

ColumnMapper::KeptColumns::KeptColumns(const ColumnMapper& mapper) : mapper_(mapper) {
    if (!mapper_.fast_) throw std::logic_error("kept columns: pixels of these settings may fail");
    terms_ = std::make_unique<Terms[]>(static_cast<std::size_t>(std::max(mapper_.s_.c, 0)));
}

ColumnMapper::KeptColumns::~KeptColumns() = default;

void ColumnMapper::KeptColumns::keep(std::int32_t x) {
    terms_[static_cast<std::size_t>(x)].column = mapper_.fast_->column(x);
}

void ColumnMapper::KeptColumns::map_rows(std::int32_t x, std::int32_t rows, SourcePixel* out,
                                         std::int32_t first) const {
    mapper_.fast_->map_rows(x, terms_[static_cast<std::size_t>(x)].column, first, rows, out);
}

std::int32_t ColumnMapper::map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error) const {
    return map_column(x, out, error, rows_);
}

std::int32_t ColumnMapper::map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error,
                                      std::int32_t rows) const {
    const std::int32_t wanted = std::clamp(rows, 0, rows_);
    if (fast_) {
        // No pixel fails: the rows left out need no check.
        const std::int32_t mapped = fast_->map_column(x, out, error, nullptr, wanted);
        return error ? mapped : rows_;
    }
    if (rows_ == 0) return 0;
    fpu::Scope scope;
    const ColumnTerms column = column_terms(x);
    const std::int32_t cached = std::min(wanted, static_cast<std::int32_t>(row_cache_.size()));
    std::int32_t i = 0;
    try {
        for (; i < cached; ++i) out[i] = source(column, row_cache_[static_cast<std::size_t>(i)]);
        for (; i < wanted; ++i) out[i] = source(column, row_terms(i));
        check_rows(column, i);
    } catch (...) {
        error = std::current_exception();
        return i;
    }
    return rows_;
}

}  // namespace orbenza::projection
