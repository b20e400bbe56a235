#include "column_mapper.h"

#include <new>

#include "errors.h"

namespace orbenza::projection {

using fpu::ext;
using fpu::kPi;
using fpu::kTwoPi;
using fpu::store;

namespace {

// Rows whose terms are kept up front (64 bytes each); taller outputs compute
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

    sp_cp_error_ = deferred([&] {
        sp_ = store(fpu::sin(kPi * phi0 / 180));
        cp_ = store(fpu::cos(kPi * phi0 / 180));
    });
    north_error_ = deferred([&] {
        phi_north_ = store(kPi * phi0 / 180);
        q_north_ = store(kPi);
    });
    south_error_ = deferred([&] { phi_south_ = store((-phi0) * kPi / 180); });
    // Never stored: whatever goes wrong here shows in the truncation that uses it.
    b_lambda0_ = static_cast<ext>(s.b) * s.lambda0_deg / 360;
    b_quarter_ = static_cast<ext>(s.b) / 4;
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
    const std::int32_t f = s_.c / 4;
    double m = 0;
    // 0 / 0 when c is 2 or 3 (f = 0).
    row.latitude_error = deferred([&] {
        m = store(static_cast<ext>((static_cast<std::int64_t>(f) - i) * 90) / static_cast<ext>(f));
    });
    if (row.latitude_error) return row;

    const double phi0 = s_.phi0_deg;
    if (m == 90 && !(phi0 < 0)) {
        row.rotation = Rotation::NorthPole;
        row.rotation_error = north_error_;
    } else if (m == -90 && !(phi0 > 0)) {
        row.rotation = Rotation::SouthPole;
        row.rotation_error = south_error_;
    } else {
        row.rotation = Rotation::General;
        row.rotation_error = sp_cp_error_;
        if (!row.rotation_error) {
            // The products are exact enough to stay unstored: finite doubles
            // times a finite tangent (|m| <= 90) cannot leave the extended range.
            row.rotation_error = deferred([&] {
                const double m_rad = store(kPi * m / 180);
                row.tan_mr_cp = fpu::tan(m_rad) * cp_;
                row.cos_mr_cp = fpu::cos(m_rad) * cp_;
                row.sin_mr_sp = fpu::sin(m_rad) * sp_;
            });
        }
    }
    return row;
}

ColumnMapper::ColumnTerms ColumnMapper::column_terms(std::int32_t x) const {
    ColumnTerms column;
    // theta cannot fail: |2x| <= 2^32 and c >= 2 here.
    const auto two_x = static_cast<std::int32_t>(2u * static_cast<std::uint32_t>(x));
    const double theta = store(static_cast<ext>(two_x) * kPi / s_.c);
    // l overflows when sigma is beyond the double range.
    column.error = deferred([&] {
        const double l = store(s_.sigma_deg * kPi / 180 + kTwoPi - theta);
        column.cos_l = store(fpu::cos(l));
        column.sin_l = store(fpu::sin(l));
    });
    column.sp_cos_l = sp_ * static_cast<ext>(column.cos_l);
    return column;
}

SourcePixel ColumnMapper::source(const ColumnTerms& column, const RowTerms& row) const {
    if (row.latitude_error) std::rethrow_exception(row.latitude_error);
    if (column.error) std::rethrow_exception(column.error);
    if (row.rotation_error) std::rethrow_exception(row.rotation_error);

    double phi;
    double q;
    switch (row.rotation) {
    case Rotation::NorthPole:
        phi = phi_north_;
        q = q_north_;
        break;
    case Rotation::SouthPole:
        phi = phi_south_;
        q = 0;
        break;
    case Rotation::General:
    default: {
        const double d = store(column.sp_cos_l - row.tan_mr_cp);
        double w = store(row.cos_mr_cp * column.cos_l + row.sin_mr_sp);
        if (w > 1) w = 1;
        if (w < -1) w = -1;
        phi = store(fpu::asin(w));
        q = store(fpu::atan2(column.sin_l, d + 1e-20L));
        break;
    }
    }

    // Into [0, 2*pi], compared at extended precision.
    for (int n = 0; n < 3; ++n)
        if (q < 0) q = store(q + kTwoPi);
    for (int n = 0; n < 3; ++n)
        if (q > kTwoPi) q = store(q - kTwoPi);

    // Source column, read right to left and wrapped around the width.
    const std::int32_t b = s_.b;
    const std::int64_t k = fpu::trunc64(static_cast<ext>(b) * q / kTwoPi + b_lambda0_);
    if (b == 0) throw IntZeroDivide();
    std::int64_t u = (b == -1) ? 0 : k % b;
    if (u < 0) u += b;
    const auto source_x = static_cast<std::int32_t>(b - 1 - u);

    // Source row; only the low 32 bits are kept.
    const std::int64_t row_y = fpu::trunc64(b_quarter_ - static_cast<ext>(b) * phi / kTwoPi);
    return {source_x, static_cast<std::int32_t>(static_cast<std::uint32_t>(row_y))};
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
