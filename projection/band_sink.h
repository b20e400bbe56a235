// The thread that hands a run's finished bands of rows to its sink while the
// run makes the next ones.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bitmap.h"
#include "run.h"

namespace orbenza::projection {

// Bands held at once: one being made, one with the sink, one waiting for it.
constexpr std::size_t kHeldBands = 3;
// A band's rows start at the offset the sink asks for within this many bytes.
constexpr std::size_t kPlacementBytes = 4096;

// The sink's thread and the bands passed to it, in order. When no thread can
// be started, each band goes to the sink as soon as it is made.
class SinkThread {
public:
    explicit SinkThread(const BandSink& sink) : sink_(sink) {
        try {
            thread_ = std::thread([this] { drain(); });
        } catch (const std::system_error&) {
        }
    }
    ~SinkThread() { stop(); }
    SinkThread(const SinkThread&) = delete;
    SinkThread& operator=(const SinkThread&) = delete;

    // Memory for band number `n` (counted from 0): what band n - kHeldBands
    // left, once the sink is done with it, or nothing for the first bands.
    // Rethrows the sink's error.
    ByteBuffer storage_for(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return error_ || n < kHeldBands || taken_ + kHeldBands > n; });
        if (error_) std::rethrow_exception(error_);
        return std::move(free_[n % kHeldBands]);
    }

    // Passes band number `n` on.
    void give(std::size_t n, Bitmap band, std::int32_t first) {
        if (!thread_.joinable()) {
            sink_(OutputBand{band, first, band.height()});
            free_[n % kHeldBands] = std::move(band).take_storage();
            ++taken_;
            return;
        }
        std::lock_guard lock(mutex_);
        ready_.push_back(Ready{std::move(band), first});
        changed_.notify_all();
    }

    // Waits until the sink has taken every band; rethrows its error.
    void finish() {
        {
            std::unique_lock lock(mutex_);
            done_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
        if (error_) std::rethrow_exception(error_);
    }

private:
    struct Ready {
        Bitmap band;
        std::int32_t first;
    };

    void drain() {
        std::unique_lock lock(mutex_);
        for (std::size_t n = 0;; ++n) {
            changed_.wait(lock, [&] { return quit_ || done_ || !ready_.empty(); });
            if (quit_ || ready_.empty()) return;
            Ready ready = std::move(ready_.front());
            ready_.erase(ready_.begin());
            lock.unlock();
            std::exception_ptr error;
            try {
                sink_(OutputBand{ready.band, ready.first, ready.band.height()});
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            free_[n % kHeldBands] = std::move(ready.band).take_storage();
            ++taken_;
            error_ = error;
            changed_.notify_all();
            if (error_) return;
        }
    }

    void stop() noexcept {
        {
            std::lock_guard lock(mutex_);
            quit_ = true;
            changed_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    const BandSink& sink_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Ready> ready_;     // made, not yet taken, in order
    ByteBuffer free_[kHeldBands];  // memory of taken bands, by band number modulo kHeldBands
    std::size_t taken_ = 0;        // bands the sink is done with
    std::exception_ptr error_;     // the sink's
    bool done_ = false;            // no more bands come
    bool quit_ = false;            // stop now
};

}  // namespace orbenza::projection
