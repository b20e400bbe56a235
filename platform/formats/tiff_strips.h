// TIFF strips compressed side by side on a team of threads, apart from the
// file's own handle. Libtiff compresses each strip on its own, afresh, so a
// handle with the same fields makes the same bytes as the file's would: each
// member's handle only ever holds the strip in hand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "tiff_memory.h"
#include "workers.h"

namespace orbenza::formats {

// A strip's rows waiting to be compressed (changed in place by a predictor),
// and its bytes once compressed.
struct PendingStrip {
    std::vector<std::uint8_t> rows;
    std::uint32_t index = 0;  // the strip's number in the file
    std::size_t bytes = 0;    // of rows, those the strip holds
    std::vector<std::uint8_t> compressed;
};

class StripCompressors {
public:
    // Gives a handle the fields that decide how strips are compressed.
    using SetFields = std::function<void(TIFF*, Messages&)>;

    // Up to `threads` members (fewer when the system refuses threads), each
    // with a handle given `set_fields`.
    StripCompressors(int threads, const SetFields& set_fields);
    ~StripCompressors();
    StripCompressors(const StripCompressors&) = delete;
    StripCompressors& operator=(const StripCompressors&) = delete;

    int size() const { return team_.size(); }

    // Compresses every strip into its `compressed`. Nothing on success;
    // otherwise why libtiff failed (empty when it did not say).
    const char* compress(std::vector<PendingStrip>& strips);

private:
    class Member;

    WorkerTeam team_;
    std::vector<std::unique_ptr<Member>> members_;
};

}  // namespace orbenza::formats
