/*
 * Turns column x of c into a percentage caption, and Captions shows a caption only when its text
 * differs from the last one shown.
 */
#include "captions.h"

#include "convert.h"
#include "fpu.h"

namespace orbenza::workflow {

std::string progress_caption(std::int32_t x, std::int32_t c) {
    fpu::Scope scope;
    // The product is taken in 64 bits, so x * 100 cannot overflow.
    const fpu::ext share = static_cast<fpu::ext>(static_cast<std::int64_t>(x) * 100) / c;
    return int_to_text(fpu::round64(share)) + "%";
}

void Captions::column(std::int32_t x, std::int32_t c) {
    std::string text = progress_caption(x, c);
    if (text == caption_) return;
    caption_ = std::move(text);
    if (show_) show_(*caption_);
}

std::function<void(std::int32_t, std::int32_t)> Captions::progress() {
    if (!show_) return {};
    return [this](std::int32_t x, std::int32_t c) { column(x, c); };
}

}  // namespace orbenza::workflow
