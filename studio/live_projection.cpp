#include "live_projection.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "picture_files.h"
#include "picture_view.h"

namespace orbenza::studio {

namespace {

// The picture shown and the one being made, and one more a caller may hold
// for a while: fresh memory for a frame costs the system more to clear than
// the copy of its pixels takes.
constexpr std::size_t kKeptFrames = 3;

PixelFormat qt_samples() {
    return sample_format(PixelFormat::Samples::Rgba, 8);
}

}  // namespace

struct LiveProjection::Kept {
    std::mutex mutex;
    std::vector<ByteBuffer> rows;  // of frames no longer shown, the latest last

    // A c x c/2 frame, on kept rows of its size when there are some (their
    // old pixels stay: the run writes every one of them).
    Bitmap frame(std::int32_t width, std::int32_t height) {
        const std::size_t bytes = std::size_t(width) * std::size_t(height) * 4;
        {
            std::lock_guard lock(mutex);
            const auto found =
                std::find_if(rows.rbegin(), rows.rend(), [&](const ByteBuffer& kept) { return kept.size() == bytes; });
            if (found != rows.rend()) {
                ByteBuffer taken = std::move(*found);
                rows.erase(std::next(found).base());
                return Bitmap(width, height, qt_samples(), std::move(taken), 0);
            }
        }
        return Bitmap(width, height, qt_samples());
    }

    void give_back(ByteBuffer taken) {
        ByteBuffer dropped;  // unmapped once the lock is let go
        std::lock_guard lock(mutex);
        if (rows.size() == kKeptFrames) {
            dropped = std::move(rows.front());
            rows.erase(rows.begin());
        }
        rows.push_back(std::move(taken));
    }
};

namespace {

// A frame Qt draws from where it lies; its rows go back to `kept` once the
// last picture that shows them is gone.
struct Shown {
    std::shared_ptr<LiveProjection::Kept> kept;
    Bitmap frame;
};

void give_back(void* info) {
    const std::unique_ptr<Shown> shown(static_cast<Shown*>(info));
    shown->kept->give_back(std::move(shown->frame).take_storage());
}

}  // namespace

std::int32_t live_width(QSize view, std::int32_t texture_width) {
    const std::int64_t fitted = std::min<std::int64_t>(view.width(), 2 * std::int64_t(view.height()));
    if (fitted >= texture_width) return texture_width;
    return std::int32_t(std::min<std::int64_t>(texture_width, std::max<std::int64_t>(4, fitted & ~std::int64_t{3})));
}

LiveProjection::LiveProjection() : kept_(std::make_shared<Kept>()) {}

QImage LiveProjection::project(const workflow::Angles& angles, const Picture& reduced, std::int32_t width,
                               const projection::RunControl& control, const projection::RunTuning& tuning) const {
    const projection::MappingSettings s = workflow::settings_for(angles, reduced, width);
    Picture from;
    from.assign(reduced);
    Picture output;
    const Bitmap* texture = reduced.bitmap();
    // A grid of the texture's own width is the texture's size (see
    // project_to_file); the 2:1 grid alone leaves no pixel of it unwritten.
    const bool grid = texture && (s.c != reduced.width() || reduced.height() == s.c / 2);
    if (!grid) {
        output.assign(reduced);
        projection::project_in_memory(s, from, output, control, tuning);
        return to_image(*output.bitmap());
    }
    if (texture->format() != qt_samples()) {
        output.set_bitmap(Bitmap(s.c, s.c / 2, texture->format()));
        projection::project_in_memory(s, from, output, control, tuning);
        return to_image(*output.bitmap());
    }
    output.set_bitmap(kept_->frame(s.c, s.c / 2));
    projection::project_in_memory(s, from, output, control, tuning);
    auto shown = std::make_unique<Shown>(Shown{kept_, std::move(*output.bitmap())});
    const Bitmap& frame = shown->frame;
    if (frame.height() == 0) return {};
    const QImage image(frame.row(0), frame.width(), frame.height(), qsizetype(frame.stride()), QImage::Format_RGBA8888,
                       give_back, shown.get());
    shown.release();  // the picture's now
    return image;
}

}  // namespace orbenza::studio
