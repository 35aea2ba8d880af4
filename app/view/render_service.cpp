// The workers that draw pages for the browser, what they draw first and
// what they drop, and how a browser that gave up on a request is noticed.
#include "app/view/render_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vorn::app::view {

void BoxTable::reset(std::vector<PageBoxes> pages, std::vector<int> rotations) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_ = std::move(pages);
    rotations_ = std::move(rotations);
    // Keeps both vectors the same length, so get() can index them with one check. With 3 pages and
    // 2 rotations, the third page gets 0.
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
    char key[200];
    std::snprintf(key, sizeof key, "%d %d %d %d %d %d %d %d %d %a %d %d %d %d %d", r.page, r.media.left, r.media.top,
                  r.media.right, r.media.bottom, r.crop.left, r.crop.top, r.crop.right, r.crop.bottom, r.scale,
                  r.showMedia ? 1 : 0, r.tileX, r.tileY, r.tileWidth, r.tileHeight);
    return key;
}

namespace {

// How often one who waits for a picture is asked whether it still does.
constexpr auto kWaitingAsked = std::chrono::milliseconds(20);

const char* useName(PictureUse use) {
    switch (use) {
        case PictureUse::kOnScreen: return "on-screen";
        case PictureUse::kAhead: return "ahead";
        case PictureUse::kThumbnail: return "thumbnail";
    }
    return "?";
}

// An address and port of a socket's end, as text and number.
bool endOf(const sockaddr_storage& address, std::string& host, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& in = reinterpret_cast<const sockaddr_in&>(address);
        if (!inet_ntop(AF_INET, &in.sin_addr, text, sizeof text)) return false;
        port = ntohs(in.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& in = reinterpret_cast<const sockaddr_in6&>(address);
        if (!inet_ntop(AF_INET6, &in.sin6_addr, text, sizeof text)) return false;
        port = ntohs(in.sin6_port);
    } else {
        return false;
    }
    host = text;
    return true;
}

}  // namespace

BrowserWaiting::BrowserWaiting(const std::string& localAddress, int localPort, const std::string& remoteAddress,
                               int remotePort) {
    // The server does not say which socket a request came on: it is the
    // one open with these two ends, and stays open while the request is
    // answered, on the thread that answers it.
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        sockaddr_storage local{}, remote{};
        socklen_t localSize = sizeof local, remoteSize = sizeof remote;
        const int s = static_cast<int>(fd);
        if (::getsockname(s, reinterpret_cast<sockaddr*>(&local), &localSize) != 0) continue;
        std::string host;
        int port = 0;
        if (!endOf(local, host, port) || port != localPort || host != localAddress) continue;
        if (::getpeername(s, reinterpret_cast<sockaddr*>(&remote), &remoteSize) != 0) continue;
        if (!endOf(remote, host, port) || port != remotePort || host != remoteAddress) continue;
        socket_ = s;
        break;
    }
    ::closedir(folder);
}

bool BrowserWaiting::operator()() const {
    if (socket_ < 0) return true;
    // The browser has closed its end, as it does when it gives up on a
    // request (a client that only stops sending while it waits is taken
    // to have gone too); a byte it sent after the request is no sign.
    pollfd watched{socket_, POLLRDHUP, 0};
    if (::poll(&watched, 1, 0) != 1) return true;
    return (watched.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0;
}

// One who waits for a picture, in the frame of its render().
struct RenderWorker::Waiter {
    PictureUse use;
    const StillWaiting* waiting;
    bool gone = false;  // gave up: out of its job's waiters
};

// A picture to draw, for those who wait for it and, when drawn ahead,
// for the pictures kept.
struct RenderWorker::Job {
    vorn::pdf::RenderRequest request;
    std::string key;
    std::uint64_t order = 0;  // of the first request for it
    bool ahead = false;       // drawn ahead: kept though nobody waits
    PictureUse askedAs = PictureUse::kThumbnail;  // the most wanted it was asked as
    std::vector<Waiter*> waiters;
    bool begun = false, done = false;
    bool givingWay = false;  // stopped for a more wanted picture: drawn again later
    std::unique_ptr<vorn::pdf::DrawingStop> stop;  // while it is drawn
    RenderResult result;

    // What it is wanted for now.
    PictureUse use() const {
        if (waiters.empty()) return ahead ? PictureUse::kAhead : askedAs;
        PictureUse best = ahead ? PictureUse::kAhead : PictureUse::kThumbnail;
        for (const Waiter* w : waiters) best = std::min(best, w->use);
        return best;
    }
    bool stopping() const { return stop && stop->stopped(); }
};

RenderWorker::RenderWorker(std::unique_ptr<vorn::pdf::PageRenderer> renderer, std::size_t keep)
    : renderer_(std::move(renderer)),
      keepCount_(keep),
      tracing_(std::getenv("VORN_VIEW_TRACE") != nullptr),
      thread_([this] { loop(); }) {}

RenderWorker::~RenderWorker() {
    stop();
    thread_.join();
}

void RenderWorker::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        if (current_ && current_->stop) current_->stop->stop();
        for (const std::shared_ptr<Job>& job : queue_) finish(*job, nullptr, "the viewer has stopped", true);
        queue_.clear();
    }
    ready_.notify_all();
    finished_.notify_all();
}

void RenderWorker::trace(const char* what, const Job& job, double milliseconds) const {
    if (!tracing_) return;
    if (milliseconds < 0)
        std::fprintf(stderr, "vorn view: %s %s page %d\n", what, useName(job.use()), job.request.page + 1);
    else
        std::fprintf(stderr, "vorn view: %s %s page %d in %.0f ms\n", what, useName(job.use()), job.request.page + 1,
                     milliseconds);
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

std::shared_ptr<RenderWorker::Job> RenderWorker::find(const std::string& key) const {
    for (const std::shared_ptr<Job>& job : queue_)
        if (job->key == key) return job;
    // Not one being stopped for nobody: it will give nothing.
    if (current_ && current_->key == key && (!current_->stopping() || current_->givingWay)) return current_;
    return nullptr;
}

void RenderWorker::finish(Job& job, std::shared_ptr<const vorn::pdf::RenderedPage> page, std::string message,
                          bool abandoned) {
    job.result = {std::move(page), std::move(message), abandoned};
    job.done = true;
}

// Asks those waiting for the job whether they still do; those who do not
// leave it. Whether anyone still waits.
bool RenderWorker::stillWaited(Job& job) {
    auto& waiters = job.waiters;
    for (Waiter* w : waiters)
        if (!w->gone && !(*w->waiting)()) w->gone = true;
    waiters.erase(std::remove_if(waiters.begin(), waiters.end(), [](const Waiter* w) { return w->gone; }),
                  waiters.end());
    return !waiters.empty();
}

// A waiter has given up. A job nobody waits for any more, and not drawn
// ahead, is dropped if it has not begun, stopped if it has.
void RenderWorker::leave(const std::shared_ptr<Job>& job, Waiter& waiter) {
    waiter.gone = true;
    auto& waiters = job->waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), &waiter), waiters.end());
    if (!waiters.empty() || job->done) return;
    if (job->ahead) {
        if (!job->begun) keepTwoAhead();
        return;
    }
    if (!job->begun) {
        trace("dropped", *job);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), job), queue_.end());
        finish(*job, nullptr, "nobody waits for the picture", true);
    } else if (job->stop) {
        job->stop->stop();
    }
}

// The picture being drawn, if it is an ahead page and a page on screen
// waits, is stopped and drawn again after it.
void RenderWorker::giveWay() {
    if (!current_ || current_->stopping() || current_->use() != PictureUse::kAhead) return;
    const bool onScreenWaits = std::any_of(queue_.begin(), queue_.end(), [](const std::shared_ptr<Job>& job) {
        return job->use() == PictureUse::kOnScreen;
    });
    if (!onScreenWaits) return;
    current_->givingWay = true;
    current_->stop->stop();
}

// Of the pages drawn ahead that nobody waits for and have not begun, the
// two newest are kept: the pages next to the one asked for last.
void RenderWorker::keepTwoAhead() {
    std::vector<std::shared_ptr<Job>> alone;
    for (const std::shared_ptr<Job>& job : queue_)
        if (job->waiters.empty()) alone.push_back(job);
    if (alone.size() <= 2) return;
    std::sort(alone.begin(), alone.end(), [](const auto& a, const auto& b) { return a->order > b->order; });
    for (std::size_t k = 2; k < alone.size(); ++k) {
        trace("dropped", *alone[k]);
        queue_.erase(std::remove(queue_.begin(), queue_.end(), alone[k]), queue_.end());
        finish(*alone[k], nullptr, "drawn ahead no more", true);
    }
}

RenderResult RenderWorker::render(const vorn::pdf::RenderRequest& request, PictureUse use,
                                  const StillWaiting& waiting) {
    const std::string key = renderKey(request);
    Waiter me{use, &waiting};
    std::unique_lock<std::mutex> lock(mutex_);
    if (auto page = kept(key)) {
        ++found_;
        return {page, {}};
    }
    if (stopping_) return {nullptr, "the viewer has stopped", true};
    std::shared_ptr<Job> job = find(key);
    if (!job) {
        job = std::make_shared<Job>();
        job->request = request;
        job->key = key;
        job->order = ++asked_;
        queue_.push_back(job);
    }
    job->askedAs = std::min(job->askedAs, use);
    job->waiters.push_back(&me);
    trace("asked", *job);
    giveWay();
    ready_.notify_one();
    for (;;) {
        if (finished_.wait_for(lock, kWaitingAsked, [&] { return job->done || me.gone; })) {
            if (job->done && !me.gone) break;
        } else if (!me.gone && !waiting()) {
            me.gone = true;
        }
        if (me.gone) {
            leave(job, me);
            giveWay();
            finished_.notify_all();
            return {nullptr, "nobody waits for the picture", true};
        }
    }
    job->waiters.erase(std::remove(job->waiters.begin(), job->waiters.end(), &me), job->waiters.end());
    return job->result;
}

void RenderWorker::renderAhead(const vorn::pdf::RenderRequest& request) {
    const std::string key = renderKey(request);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || kept(key)) return;
        if (std::shared_ptr<Job> job = find(key)) {
            job->ahead = true;
            return;
        }
        auto job = std::make_shared<Job>();
        job->request = request;
        job->key = key;
        job->ahead = true;
        job->askedAs = PictureUse::kAhead;
        job->order = ++asked_;
        queue_.push_back(job);
        keepTwoAhead();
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
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) return;
        // The most wanted, one waited for before one drawn ahead for the
        // pictures kept only, and of those the first asked for.
        const auto best = std::min_element(queue_.begin(), queue_.end(), [](const auto& a, const auto& b) {
            if (a->use() != b->use()) return a->use() < b->use();
            if (a->waiters.empty() != b->waiters.empty()) return b->waiters.empty();
            return a->order < b->order;
        });
        const std::shared_ptr<Job> job = *best;
        queue_.erase(best);
        // Nothing is begun that nobody waits for.
        if (!stillWaited(*job) && !job->ahead) {
            trace("dropped", *job);
            finish(*job, nullptr, "nobody waits for the picture", true);
            finished_.notify_all();
            continue;
        }
        // Drawn ahead, or asked for twice.
        if (auto page = kept(job->key)) {
            ++found_;
            finish(*job, page, {}, false);
            finished_.notify_all();
            continue;
        }
        job->begun = true;
        job->givingWay = false;
        job->stop = std::make_unique<vorn::pdf::DrawingStop>();
        current_ = job;
        lock.unlock();

        const auto started = std::chrono::steady_clock::now();
        auto page = std::make_shared<vorn::pdf::RenderedPage>();
        std::string message;
        bool drawn = false;
        try {
            drawn = renderer_->render(job->request, *page, message, job->stop.get());
        } catch (const std::exception& failure) {
            message = std::string("cannot draw the page: ") + failure.what();
        }
        const double took =
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

        lock.lock();
        current_ = nullptr;
        if (job->stop->stopped()) {
            // Given way to a more wanted picture: again, after it, for
            // whoever still waits.
            if (job->givingWay && !stopping_ && (job->ahead || !job->waiters.empty())) {
                trace("gave way", *job, took);
                job->begun = false;
                job->stop.reset();
                queue_.push_back(job);
                keepTwoAhead();
                continue;
            }
            trace("stopped", *job, took);
            finish(*job, nullptr, stopping_ ? "the viewer has stopped" : "nobody waits for the picture", true);
        } else {
            trace(drawn ? "drew" : "failed", *job, took);
            ++drawn_;
            if (drawn) keep(job->key, page);
            finish(*job, drawn ? std::shared_ptr<const vorn::pdf::RenderedPage>(page) : nullptr, message, false);
        }
        finished_.notify_all();
    }
}

}  // namespace vorn::app::view
