#include "app/view/render_service.h"

#include <cstdio>
#include <utility>

namespace vorn::app::view {

void BoxTable::reset(std::vector<PageBoxes> pages, std::vector<int> rotations) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_ = std::move(pages);
    rotations_ = std::move(rotations);
    rotations_.resize(pages_.size());
}

int BoxTable::pageCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(pages_.size());
}

bool BoxTable::get(int page, PageBoxes& boxes, int* rotation) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page < 0 || page >= static_cast<int>(pages_.size())) return false;
    boxes = pages_[page];
    if (rotation) *rotation = rotations_[page];
    return true;
}

void BoxTable::set(int page, const PageBoxes& boxes) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (page >= 0 && page < static_cast<int>(pages_.size())) pages_[page] = boxes;
}

std::string renderKey(const vorn::pdf::RenderRequest& r) {
    char key[160];
    std::snprintf(key, sizeof key, "%d %d %d %d %d %d %d %d %d %a %d", r.page, r.media.left, r.media.top, r.media.right,
                  r.media.bottom, r.crop.left, r.crop.top, r.crop.right, r.crop.bottom, r.scale, r.showMedia ? 1 : 0);
    return key;
}

RenderWorker::RenderWorker(std::unique_ptr<vorn::pdf::PageRenderer> renderer, std::size_t keep)
    : renderer_(std::move(renderer)), keepCount_(keep), thread_([this] { loop(); }) {}

RenderWorker::~RenderWorker() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    thread_.join();
    for (Job& job : waiting_) job.result->set_value({nullptr, "the viewer has stopped"});
}

std::shared_ptr<const vorn::pdf::RenderedPage> RenderWorker::kept(const std::string& key) {
    for (auto it = kept_.begin(); it != kept_.end(); ++it) {
        if (it->first != key) continue;
        if (it != kept_.begin()) kept_.splice(kept_.begin(), kept_, it);
        return kept_.front().second;
    }
    return nullptr;
}

void RenderWorker::keep(const std::string& key, std::shared_ptr<const vorn::pdf::RenderedPage> page) {
    if (kept(key)) return;
    kept_.emplace_front(key, std::move(page));
    while (kept_.size() > keepCount_) kept_.pop_back();
}

RenderResult RenderWorker::render(const vorn::pdf::RenderRequest& request) {
    auto result = std::make_shared<std::promise<RenderResult>>();
    std::future<RenderResult> future = result->get_future();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (auto page = kept(renderKey(request))) {
            ++found_;
            return {page, {}};
        }
        if (stopping_) return {nullptr, "the viewer has stopped"};
        waiting_.push_back({request, result});
    }
    ready_.notify_one();
    return future.get();
}

void RenderWorker::renderAhead(const vorn::pdf::RenderRequest& request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        // The pages next to the one asked for last are the ones wanted.
        while (ahead_.size() >= 2) ahead_.pop_front();
        ahead_.push_back({request, nullptr});
    }
    ready_.notify_one();
}

std::uint64_t RenderWorker::drawn() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return drawn_;
}

std::uint64_t RenderWorker::found() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return found_;
}

void RenderWorker::loop() {
    for (;;) {
        Job job;
        std::string key;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !waiting_.empty() || !ahead_.empty(); });
            if (stopping_) return;
            std::deque<Job>& from = waiting_.empty() ? ahead_ : waiting_;
            job = std::move(from.front());
            from.pop_front();
            key = renderKey(job.request);
            // Drawn ahead, or asked for twice.
            if (auto page = kept(key)) {
                if (job.result) {
                    ++found_;
                    job.result->set_value({page, {}});
                }
                continue;
            }
        }
        auto page = std::make_shared<vorn::pdf::RenderedPage>();
        std::string message;
        bool drawn = false;
        try {
            drawn = renderer_->render(job.request, *page, message);
        } catch (const std::exception& failure) {
            message = std::string("cannot draw the page: ") + failure.what();
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++drawn_;
            if (drawn) keep(key, page);
        }
        if (job.result) job.result->set_value(drawn ? RenderResult{page, {}} : RenderResult{nullptr, message});
    }
}

}  // namespace vorn::app::view
