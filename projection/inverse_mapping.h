// The rotated-sphere mapping run backwards: where a texture pixel's centre
// lands in the output grid.
//
// Principle of operation. The forward mapping carries an output point
// (latitude m, longitude angle l) onto the texture sphere by a rotation about
// the axis through longitude 90 degrees, turning the output's north pole down
// to texture latitude phi0:
//
//     x' = x sin(phi0) - z cos(phi0),   y' = y,   z' = x cos(phi0) + z sin(phi0)
//
// with (x, y, z) = (cos m cos l, cos m sin l, sin m) and (x', y', z') the same
// of the texture latitude phi' and longitude angle q. The inverse is the
// transposed rotation. A texture pixel's centre gives (phi', q) by reading
// the forward mapping's column and row formulas backwards (half a pixel in
// from the cell's corner); the rotation back gives (m, l), and the output
// column and row formulas turn those into a point of the output grid, in
// pixels, whose integer points are the output pixels' sampling points.
//
// The arithmetic is IEEE double precision on the SSE unit with its control
// state set for the computation (round to nearest even, no flush to zero),
// and the sines, cosines and arctangents are SLEEF's portable scalar
// versions, so a given texture pixel lands on the same point on every x86-64
// machine, whatever the calling thread's floating-point settings.
#pragma once

#include <cstdint>
#include <optional>

#include "mapping.h"

namespace orbenza::projection {

// A point of the output grid in pixels: x in [0, c), i in [0, c div 2] (row 0
// the north pole, row c div 4 the equator; the south pole may lie beyond the
// last row).
struct OutputPoint {
    double x;
    double i;
};

// An output pixel: column x in [0, c), row i in [0, c div 2).
struct OutputPixel {
    std::int32_t x;
    std::int32_t i;
    friend bool operator==(const OutputPixel&, const OutputPixel&) = default;
};

// Sets the SSE unit's control state for double arithmetic that must come out
// the same everywhere: round to nearest even, denormals kept, exceptions
// masked; restores the caller's state on exit. InverseMapping opens one itself
// for each call; a loop over many pixels may open one around the whole loop.
class DoubleScope {
public:
    DoubleScope();
    ~DoubleScope();
    DoubleScope(const DoubleScope&) = delete;
    DoubleScope& operator=(const DoubleScope&) = delete;

private:
    unsigned saved_;
};

class InverseMapping {
public:
    // The settings of the forward mapping; sigma is used as a double.
    explicit InverseMapping(const MappingSettings& s);

    // False when the settings have no output grid to land in (c < 4, b < 1)
    // or an angle is not finite: then nothing lands anywhere.
    bool usable() const { return usable_; }

    // Where the centre of texture pixel (X, Y) lands: the midpoint of the
    // texture region that the forward mapping reads from that pixel. None when
    // the settings are not usable or the pixel does not lie on the sphere: Y < 0,
    // or a row below the south pole (a texture more than half as high as wide
    // has such rows).
    std::optional<OutputPoint> landing_point(std::int32_t X, std::int32_t Y) const;

    // The output pixel whose sampling point lies nearest to landing_point:
    // both coordinates rounded (halves up), the column wrapped around the
    // width, the row kept within the grid.
    std::optional<OutputPixel> nearest_output_pixel(std::int32_t X, std::int32_t Y) const;

    // The nearest output pixel of a landing point.
    OutputPixel nearest(const OutputPoint& p) const;

    // Squared distance in output pixels between a point and an output pixel's
    // sampling point, the column measured the short way round.
    double squared_distance(const OutputPoint& p, const OutputPixel& o) const;

    // The sine and cosine of an angle.
    struct Turn {
        double sin;
        double cos;
    };

    // landing_point in two halves, for a loop over many pixels of a row (the
    // caller opens a DoubleScope around it): the terms of texture column X
    // (the longitude angle) and of row Y (the latitude), each computed once,
    // then the landing point of (X, Y) from them, the very same point.
    // Only when usable(), for a pixel landing_point gives a point for.
    Turn column_term(std::int32_t X) const;
    Turn row_term(std::int32_t Y) const;
    OutputPoint landing_point(const Turn& column, const Turn& row) const;
    // Its row alone, the same number, for a loop that skips pixels by row.
    double landing_row(const Turn& column, const Turn& row) const;

    // nearest(landing_point(columns[xs[k]], row)) for k < count, into
    // out[k]: the very same pixels, in less time. The arc tangents are
    // estimates taken two at a time, within a few units in the last place;
    // a point that lands too near the edge of a pixel for an estimate to
    // tell which pixel is nearest is landed again exactly. In a DoubleScope.
    void nearest_pixels(const Turn& row, const Turn* columns, const std::int32_t* xs, std::int32_t count,
                        OutputPixel* out) const;

    // A part of the output grid for may_land_near: rows [first_row, last_row]
    // and `columns` columns from first_column on, wrapping round the width.
    struct Window {
        std::int32_t first_row;
        std::int32_t last_row;
        std::int32_t first_column;
        std::int32_t columns;
    };

    // The tests of may_land_near for one window, worked out once.
    struct WindowTest {
        bool above = false;  // points with z above top lie above the window
        bool below = false;  // points with z below bottom lie below it
        double top = 0;
        double bottom = 0;
        bool sides = false;  // points whose direction lies more than half_turn from middle lie beside it
        double middle_cos = 0;
        double middle_sin = 0;
        double half_turn_cos = 0;
    };
    WindowTest window_test(const Window& window) const;

    // False only when the landing point of (column, row) lies more than a
    // pixel outside the window, so that its nearest output pixel lies outside
    // it: a test without arc tangents, for a loop that looks for the pixels
    // landing near a small part of the grid. Pixels it lets through need the
    // landing point itself. In a DoubleScope, as landing_point.
    bool may_land_near(const WindowTest& test, const Turn& column, const Turn& row) const;

private:
    double column_centre(std::int32_t u) const;
    OutputPixel nearest_in_scope(const OutputPoint& p) const;

    bool usable_ = false;
    std::int32_t b_ = 0;
    std::int32_t c_ = 0;
    std::int32_t f_ = 0;     // c div 4: the equator's row
    std::int32_t rows_ = 0;  // c div 2
    double sin_phi0_ = 0;
    double cos_phi0_ = 0;
    double lambda0_turns_ = 0;  // lambda0 / 360 within (-1, 1)
    double sigma_turns_ = 0;    // sigma / 360 within (-1, 1)
    double lowest_sum_ = 0;     // b * lambda0 / 360: the column sum at q = 0
};

}  // namespace orbenza::projection
