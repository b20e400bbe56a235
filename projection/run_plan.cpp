/*
 * Chooses how a grid run shares out its work: the wave width from how many columns' sources fit
 * the cache within the shared-wave limit, and the thread count from the grid's pixel count. A
 * positive tuning value overrides either choice.
 */
#include "run_plan.h"

#include <algorithm>

#include "worker_team.h"

namespace orbenza::projection::run_plan {

GridPlan plan_grid(std::int32_t c, std::int32_t rows, const RunTuning& tuning) {
    // At least one row, so the divisions below never divide by zero.
    const std::size_t column_bytes = static_cast<std::size_t>(std::max(rows, 1)) * sizeof(SourcePixel);
    const bool shareable = kMinSharedWaveColumns * column_bytes <= kMaxSharedWaveBytes;
    GridPlan plan{};
    if (tuning.wave_columns > 0) {
        plan.wave_columns = tuning.wave_columns;
    } else {
        const std::size_t widest = std::min<std::size_t>(kMaxWaveColumns, kMaxSharedWaveBytes / column_bytes);
        const std::size_t fitting = kWaveBytes / column_bytes;
        plan.wave_columns = static_cast<std::int32_t>(
            shareable ? std::clamp<std::size_t>(fitting, std::min<std::size_t>(kMinWaveColumns, widest), widest) : 1);
    }
    // Caps a tuned width too, so a wave never spans more columns than the grid has.
    plan.wave_columns = std::min(plan.wave_columns, c);
    if (tuning.threads > 0) {
        plan.threads = tuning.threads;
    } else {
        const std::int64_t pixels = static_cast<std::int64_t>(c) * rows;
        plan.threads = static_cast<int>(std::clamp<std::int64_t>(pixels / kMinPixelsPerThread, 1, default_team_size()));
        if (!shareable) plan.threads = 1;
    }
    return plan;
}

}  // namespace orbenza::projection::run_plan
