#include "column_mapper.h"

#include <new>
#include <stdexcept>

namespace orbenza::projection {

namespace {

// Rows whose terms are kept up front (80 bytes each); taller outputs compute
// the rows beyond this per pixel, which is slower but needs no memory.
constexpr std::int32_t kMaxCachedRows = 1 << 16;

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

void ColumnMapper::map_rows(std::int32_t x, std::int32_t rows, SourcePixel* out) const {
    if (!fast_) throw std::logic_error("map_rows: pixels of these settings may fail");
    std::exception_ptr error;
    fast_->map_column(x, out, error, nullptr, rows);
    if (error) std::rethrow_exception(error);
}

FastColumnKernel::Column ColumnMapper::column(std::int32_t x) const {
    if (!fast_) throw std::logic_error("column: pixels of these settings may fail");
    return fast_->column(x);
}

void ColumnMapper::map_rows(std::int32_t x, const FastColumnKernel::Column& terms, std::int32_t rows, SourcePixel* out,
                            std::int32_t first) const {
    if (!fast_) throw std::logic_error("map_rows: pixels of these settings may fail");
    fast_->map_rows(x, terms, first, rows, out);
}

std::int32_t ColumnMapper::map_column(std::int32_t x, SourcePixel* out, std::exception_ptr& error) const {
    if (fast_) return fast_->map_column(x, out, error);
    if (rows_ == 0) return 0;
    fpu::Scope scope;
    const ColumnTerms column = column_terms(x);
    const auto cached = static_cast<std::int32_t>(row_cache_.size());
    std::int32_t i = 0;
    try {
        for (; i < cached; ++i) out[i] = source(column, row_cache_[static_cast<std::size_t>(i)]);
        for (; i < rows_; ++i) out[i] = source(column, row_terms(i));
    } catch (...) {
        error = std::current_exception();
        return i;
    }
    return rows_;
}

}  // namespace orbenza::projection
