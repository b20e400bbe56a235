// A run's progress as the window's caption shows it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "run.h"

namespace orbenza::workflow {

// round(x * 100 / c) with halves to even, then "%": column x's caption.
std::string progress_caption(std::int32_t x, std::int32_t c);

// Turns a run's column progress into captions ("0%" .. "100%"), each shown
// only when its text changes.
class Captions {
public:
    explicit Captions(std::function<void(const std::string&)> show) : show_(std::move(show)) {}

    // Column x of c is about to be made.
    void column(std::int32_t x, std::int32_t c);

    // column() as a run's progress, or none when nothing is shown. The
    // captions must outlive the run.
    std::function<void(std::int32_t, std::int32_t)> progress();

private:
    std::function<void(const std::string&)> show_;
    std::optional<std::string> caption_;  // the last caption shown
};

}  // namespace orbenza::workflow
