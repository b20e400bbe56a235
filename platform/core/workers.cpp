#include "workers.h"

#include <sched.h>

#include <algorithm>
#include <system_error>
#include <utility>

namespace orbenza {

int default_team_size() {
    // More than this gain nothing: copying is bound by memory, and a wave's
    // columns would be shared too thinly.
    constexpr int kMaxMembers = 16;
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof(set), &set) == 0
                               ? CPU_COUNT(&set)
                               : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(processors, 1, kMaxMembers);
}

WorkerTeam::WorkerTeam(int members) {
    for (int member = 1; member < members; ++member) {
        try {
            workers_.emplace_back([this, member] { work(member); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the team works with those it has
        }
    }
}

WorkerTeam::~WorkerTeam() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread& thread : workers_) thread.join();
}

void WorkerTeam::run(const std::function<void(int)>& job) {
    if (workers_.empty()) {
        job(0);
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        job_ = &job;
        open_ = true;
        ++generation_;
    }
    wake_.notify_all();

    std::exception_ptr own_error;
    try {
        job(0);
    } catch (...) {
        own_error = std::current_exception();
    }

    std::exception_ptr worker_error;
    {
        // The caller has claimed its last piece, so a worker that has not
        // joined yet would find nothing to do: close the job to latecomers and
        // wait only for those inside it.
        std::unique_lock lock(mutex_);
        open_ = false;
        idle_.wait(lock, [this] { return inside_ == 0; });
        job_ = nullptr;
        worker_error = std::exchange(error_, nullptr);
    }
    if (own_error) std::rethrow_exception(own_error);
    if (worker_error) std::rethrow_exception(worker_error);
}

void WorkerTeam::work(int member) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return quit_ || generation_ != seen; });
        if (quit_) return;
        seen = generation_;
        if (!open_) continue;  // too late for this job
        const std::function<void(int)>& job = *job_;
        ++inside_;
        lock.unlock();
        std::exception_ptr error;
        try {
            job(member);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !error_) error_ = error;
        if (--inside_ == 0 && !open_) idle_.notify_one();
    }
}

}  // namespace orbenza
