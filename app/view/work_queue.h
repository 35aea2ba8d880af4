// The one thread that the emulated viewer and the plug-in run on. The
// viewer and the plug-in are single-threaded: every request that reaches
// them is a task here, run in the order given, one at a time; the thread
// that gave it waits for its result.
#pragma once

#include <condition_variable>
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
    WorkQueue() : thread_([this] { loop(); }) {}
    ~WorkQueue() { stop(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // Runs task on the queue's thread after those given before it and
    // gives its result, or throws what it threw. After stop(), throws
    // std::runtime_error without running it.
    template <class F>
    auto call(F&& task) -> std::invoke_result_t<F&> {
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
    bool onQueue() const { return std::this_thread::get_id() == thread_.get_id(); }

    // Runs the tasks already given, then ends the thread. Idempotent; not
    // from a task.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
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
    std::thread thread_;  // last: it starts on construction
};

}  // namespace vorn::app::view
