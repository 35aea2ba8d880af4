// Pages drawn for the browser beside the viewer's thread: each worker has
// a renderer of its own (its own MuPDF context and open of the file), draws
// the boxes the viewer's document had at the time of the request, and
// keeps the last pictures drawn. The page worker draws the page on screen
// first and the pages next to it after, while nothing else waits, so that
// a page turn finds its picture ready; thumbnails have a worker of their
// own so that a strip of them never holds up the page on screen.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "app/view/document_window.h"
#include "pdf/picture/renderer.h"

namespace vorn::app::view {

// The boxes of every page as the viewer's document has them now, for the
// threads that draw: set by the viewer's thread after every change.
class BoxTable {
public:
    void reset(std::vector<PageBoxes> pages, std::vector<int> rotations);
    int pageCount() const;
    // False for a page that is not there.
    bool get(int page, PageBoxes& boxes, int* rotation = nullptr) const;
    void set(int page, const PageBoxes& boxes);

private:
    mutable std::mutex mutex_;
    std::vector<PageBoxes> pages_;
    std::vector<int> rotations_;
};

struct RenderResult {
    std::shared_ptr<const vorn::pdf::RenderedPage> page;  // none on failure
    std::string message;
};

class RenderWorker {
public:
    RenderWorker(std::unique_ptr<vorn::pdf::PageRenderer> renderer, std::size_t keep);
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Draws the page, or gives the picture kept from before; waits for it.
    RenderResult render(const vorn::pdf::RenderRequest& request);
    // Draws the page later, when nothing waits, and keeps it. Older
    // requests of this kind not begun are dropped.
    void renderAhead(const vorn::pdf::RenderRequest& request);

    // Pictures drawn and pictures found kept, for the benchmark.
    std::uint64_t drawn() const;
    std::uint64_t found() const;

private:
    struct Job {
        vorn::pdf::RenderRequest request;
        std::shared_ptr<std::promise<RenderResult>> result;  // none: ahead
    };
    void loop();
    std::shared_ptr<const vorn::pdf::RenderedPage> kept(const std::string& key);
    void keep(const std::string& key, std::shared_ptr<const vorn::pdf::RenderedPage> page);

    std::unique_ptr<vorn::pdf::PageRenderer> renderer_;
    const std::size_t keepCount_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Job> waiting_, ahead_;
    bool stopping_ = false;
    // Most recent first.
    std::list<std::pair<std::string, std::shared_ptr<const vorn::pdf::RenderedPage>>> kept_;
    std::uint64_t drawn_ = 0, found_ = 0;
    std::thread thread_;
};

// The key a picture is kept under: everything that makes it.
std::string renderKey(const vorn::pdf::RenderRequest& request);

}  // namespace vorn::app::view
