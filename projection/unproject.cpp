#include "unproject.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "errors.h"
#include "format_colours.h"
#include "inverse_mapping.h"
#include "run.h"
#include "worker_team.h"

namespace orbenza::projection {

namespace {

// Rows a thread claims at a time: each row's pixels are its own bytes.
constexpr std::int32_t kRowsPerPiece = 8;

}  // namespace

void require_grid_shape(const Bitmap& picture) {
    if (picture.width() < 4 || picture.height() < picture.width() / 2)
        throw UnsuitablePicture(picture.width(), picture.height(), UnsuitablePicture::Need::ProjectionShape);
}

Bitmap unproject(const MappingSettings& s, const Bitmap& projection, const RunTuning& tuning) {
    check_mapping(s);
    require_grid_shape(projection);
    if (s.c != projection.width()) throw std::invalid_argument("unproject: c is not the projection's width");
    // A texture as wide as the projection starts as its copy, as before; any
    // other is b wide and b div 2 high, every row on the sphere.
    Bitmap texture = s.b == projection.width() ? Bitmap(projection) : Bitmap(s.b, s.b / 2, projection.format());
    const InverseMapping inverse(s);
    if (!inverse.usable()) return texture;
    const std::int32_t pieces = (texture.height() + kRowsPerPiece - 1) / kRowsPerPiece;
    std::atomic<std::int32_t> next{0};
    WorkerTeam team(tuning.threads > 0 ? tuning.threads : default_team_size());
    const FormatColours colours(projection.format(), projection.format());
    team.run([&](int) {
        DoubleScope scope;
        for (std::int32_t piece; (piece = next.fetch_add(1)) < pieces;) {
            const std::int32_t last = std::min(texture.height(), (piece + 1) * kRowsPerPiece);
            for (std::int32_t y = piece * kRowsPerPiece; y < last; ++y)
                for (std::int32_t x = 0; x < texture.width(); ++x) {
                    const auto from = inverse.nearest_output_pixel(x, y);
                    if (from) colours.write(texture, x, y, colours.read(projection, from->x, from->i));
                }
        }
    });
    return texture;
}

}  // namespace orbenza::projection
