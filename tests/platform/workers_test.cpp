// The fork-join team: every piece of a job done once, whoever joins, and
// errors brought back to the caller.
#include "workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orbenza {
namespace {

TEST(WorkerTeam, EveryPieceOnceAndErrorsReachTheCaller) {
    WorkerTeam team(4);
    constexpr int kPieces = 100;
    for (int job = 0; job < 200; ++job) {
        std::atomic<int> next{0};
        std::vector<std::atomic<int>> taken(kPieces);
        team.run([&](int) {
            for (int piece; (piece = next.fetch_add(1)) < kPieces;) ++taken[static_cast<std::size_t>(piece)];
        });
        int once = 0;
        for (const auto& t : taken) once += t.load() == 1;
        ASSERT_EQ(once, kPieces) << "job " << job;
    }
    // A throwing member, the caller or a worker (the caller waits for one to
    // join): the error comes back, and the team goes on.
    EXPECT_THROW(team.run([](int member) {
        if (member == 0) throw std::runtime_error("caller failed");
    }),
                 std::runtime_error);
    std::atomic<bool> joined{false};
    EXPECT_THROW(team.run([&](int member) {
        if (member != 0) {
            joined = true;
            throw std::runtime_error("worker failed");
        }
        while (!joined) std::this_thread::yield();
    }),
                 std::runtime_error);
    std::atomic<int> ran{0};
    team.run([&](int) { ++ran; });
    EXPECT_GE(ran.load(), 1);
}

}  // namespace
}  // namespace orbenza
