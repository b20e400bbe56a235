/*
 * Compresses many strips at once. The constructor builds one Member per thread of the team; each
 * Member owns a write-mode libtiff handle over its own growable buffer, configured by set_fields.
 * compress hands out strips through a shared atomic counter, so each strip is taken by one member
 * only. That member encodes the strip into its buffer and swaps the bytes into the strip. A
 * failure stops further strips from being taken, and the failing member's error text is returned.
 */
#include "tiff_strips.h"

#include <atomic>
#include <new>

namespace orbenza::formats {

// One member's handle, on a file of its own that holds the strip in hand.
class StripCompressors::Member {
public:
    explicit Member(const SetFields& set_fields) {
        memory_.out = &out_;
        // No allocation limit is set (0), and a handle libtiff refuses is reported as out of
        // memory.
        handle_.reset(open_memory(memory_, messages_, "w", 0).release());
        if (!handle_) throw std::bad_alloc();
        set_fields(handle_.get(), messages_);
    }
    Member(const Member&) = delete;  // libtiff holds the address of memory_
    Member& operator=(const Member&) = delete;

    bool compress(PendingStrip& strip) {
        out_.clear();
        // Clearing the buffer and rewinding the cursor leaves the buffer holding only this strip's
        // bytes.
        memory_.at = 0;
        if (TIFFWriteEncodedStrip(handle_.get(), strip.index, strip.rows.data(), static_cast<tmsize_t>(strip.bytes)) <
            0)
            return false;
        // The swap gives the strip its bytes and gives the member the strip's old compressed
        // vector to reuse as its next buffer.
        std::swap(strip.compressed, out_);
        return true;
    }
    const char* error() const { return messages_.error; }

private:
    std::vector<std::uint8_t> out_;
    MemoryFile memory_;
    Messages messages_;
    // Declared after memory_ and messages_, so the handle is destroyed before the file and
    // messages it points to.
    std::unique_ptr<TIFF, TiffFreer> handle_;
};

StripCompressors::StripCompressors(int threads, const SetFields& set_fields) : team_(threads) {
    for (int m = 0; m < team_.size(); ++m) members_.push_back(std::make_unique<Member>(set_fields));
}

StripCompressors::~StripCompressors() = default;

const char* StripCompressors::compress(std::vector<PendingStrip>& strips) {
    std::atomic<std::size_t> next{0};
    std::atomic<const Member*> failing{nullptr};
    team_.run([&](int m) {
        Member& member = *members_[static_cast<std::size_t>(m)];
        // `failing` is checked before each fetch, so no new strip is taken after a failure; strips
        // already in hand still finish.
        for (std::size_t i; !failing && (i = next++) < strips.size();)
            if (!member.compress(strips[i])) failing = &member;
    });
    const Member* failed = failing;
    return failed ? failed->error() : nullptr;
}

}  // namespace orbenza::formats
