// A small fork-join team of threads: the projection run's waves of columns,
// the TIFF writer's strips.
//
// The calling thread is member 0 and works beside the worker threads. run()
// hands one job to the whole team and returns once it is finished. A job is
// expected to claim its pieces of work from a shared counter until none are
// left, so it does not matter how many members take part: a worker that wakes
// up after the caller has claimed everything simply stays out of that job, and
// the caller never waits for a worker that has not started (the machine may be
// busy with other programs).
//
// A sink thread that takes results one after another, in their order, while
// the producer goes on is another thing: one consumer and a queue, no fork
// and join, so it is not a team.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace orbenza {

// Members a team takes when nobody asks for a number: the processors this
// process may run on (it may be bound to fewer than the machine has), 1 to 16.
int default_team_size();

class WorkerTeam {
public:
    // A team of `members` threads, the caller included. Fewer workers are
    // started when the system refuses a thread; the team still works.
    explicit WorkerTeam(int members);
    ~WorkerTeam();
    WorkerTeam(const WorkerTeam&) = delete;
    WorkerTeam& operator=(const WorkerTeam&) = delete;

    // Members actually running, the caller included.
    int size() const { return static_cast<int>(workers_.size()) + 1; }

    // Runs job(member) on the caller (member 0) and on every worker that joins
    // in time; returns when all of them have returned. An exception thrown by
    // any of them is rethrown here once all have finished.
    void run(const std::function<void(int)>& job);

private:
    void work(int member);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;  // a new job, or the end of the team
    std::condition_variable idle_;  // the last worker inside a job left it
    const std::function<void(int)>* job_ = nullptr;
    std::uint64_t generation_ = 0;  // counts the jobs handed out
    bool open_ = false;             // workers may still join the current job
    int inside_ = 0;                // workers running the current job
    bool quit_ = false;
    std::exception_ptr error_;
};

}  // namespace orbenza
