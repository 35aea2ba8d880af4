// The one thread that the emulated viewer and the plug-in run on. The
// viewer and the plug-in are single-threaded: every request that reaches
// them is a task here, run in the order given, one at a time; the thread
// that gave it waits for its result. The viewer is made by the first
// task, so its thread is the queue's; the viewer, its document and the
// window on it check every call is on it (viewer/owner_thread.h).
#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace vorn::app::view {

class WorkQueue {
public:
    WorkQueue() : thread_([this] { loop(); }), id_(thread_.get_id()) {}
    ~WorkQueue() { stop(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Runs task on the queue's thread after those given before it and
    // gives its result, or throws what it threw. After stop(), throws
    // std::runtime_error without running it. Not from a task: it would
    // wait for itself.
    template <class F>
    auto call(F&& task) -> std::invoke_result_t<F&> {
        if (onQueue()) fail("WorkQueue::call");
        using Result = std::invoke_result_t<F&>;
        std::packaged_task<Result()> packaged(std::forward<F>(task));
        std::future<Result> result = packaged.get_future();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) throw std::runtime_error("the viewer has stopped");
            tasks_.emplace_back([&packaged] { packaged(); });
        }
        ready_.notify_one();
        return result.get();
    }

    // Whether the calling thread is the queue's.
    bool onQueue() const { return std::this_thread::get_id() == id_; }

    // Runs the tasks already given, then ends the thread. Idempotent; not
    // from a task.
    void stop() {
        if (onQueue()) fail("WorkQueue::stop");
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    [[noreturn]] static void fail(const char* entry) {
        std::fprintf(stderr, "vorn view: %s from a task of the same queue, which would wait for itself\n", entry);
        std::abort();
    }

    void loop() {
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> tasks_;
    bool stopping_ = false;
    std::thread thread_;  // after what the loop uses: it starts on construction
    // The thread's id, kept apart from the thread: stop() joins it while
    // other threads may ask.
    const std::thread::id id_;
};

}  // namespace vorn::app::view
