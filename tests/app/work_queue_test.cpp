// vorn view's request queue, the one thread the viewer and the plug-in run
// on: tasks from many threads run one at a time on it, in the order given,
// with their results and exceptions handed back; a call after stop runs
// nothing; a task that waits for its own queue ends the run.
#include "app/view/work_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vorn::app::view {
namespace {

TEST(WorkQueueTest, TasksFromManyThreadsRunOneAtATimeOnTheQueuesThread) {
    WorkQueue queue;
    EXPECT_FALSE(queue.onQueue());
    const std::thread::id queueThread = queue.call([] { return std::this_thread::get_id(); });
    EXPECT_NE(queueThread, std::this_thread::get_id());

    // Unguarded state that only tasks touch: one at a time, or the sums
    // (and ThreadSanitizer) would say otherwise.
    int running = 0, overlaps = 0, sum = 0;
    std::atomic<int> offQueue{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 8; ++t) {
        callers.emplace_back([&, t] {
            for (int k = 1; k <= 100; ++k) {
                const int seen = queue.call([&] {
                    if (!queue.onQueue() || std::this_thread::get_id() != queueThread) ++offQueue;
                    if (running++ != 0) ++overlaps;
                    sum += k;
                    --running;
                    return t;
                });
                if (seen != t) ++offQueue;
            }
        });
    }
    for (std::thread& caller : callers) caller.join();
    EXPECT_EQ(offQueue, 0);
    EXPECT_EQ(queue.call([&] { return overlaps; }), 0);
    EXPECT_EQ(queue.call([&] { return sum; }), 8 * 5050);
}

TEST(WorkQueueTest, ExceptionReachesTheCaller) {
    WorkQueue queue;
    EXPECT_THROW(queue.call([]() -> int { throw std::invalid_argument("no page 0"); }), std::invalid_argument);
    EXPECT_EQ(queue.call([] { return 7; }), 7);  // the queue goes on
}

TEST(WorkQueueTest, StopRunsWhatWasGivenThenRefuses) {
    WorkQueue queue;
    std::vector<int> order;
    queue.call([&] { order.push_back(1); });
    queue.stop();
    queue.stop();
    bool ran = false;
    EXPECT_THROW(queue.call([&] { ran = true; }), std::runtime_error);
    EXPECT_FALSE(ran);
    EXPECT_EQ(order, std::vector<int>{1});
}

TEST(WorkQueueDeathTest, TaskWaitingForItsOwnQueueEndsTheRun) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            WorkQueue queue;
            queue.call([&] { queue.call([] {}); });
        },
        "WorkQueue::call from a task of the same queue");
    EXPECT_DEATH(
        {
            WorkQueue queue;
            queue.call([&] { queue.stop(); });
        },
        "WorkQueue::stop from a task of the same queue");
}

}  // namespace
}  // namespace vorn::app::view
