// Pages drawn for the browser beside the viewer's thread: each worker has
// a renderer of its own (its own MuPDF context and open of the file), draws
// the boxes the viewer's document had at the time of the request, and
// keeps the last pictures drawn. Thumbnails have a worker of their own, so
// that a strip of them never holds up the page on screen.
//
// A worker draws what is most wanted first: the page on screen, then the
// pages drawn ahead (those next to it, so that a page turn finds its
// picture ready), those the browser waits for before those drawn for the
// pictures kept, in the order asked for; and nothing that nobody waits
// for. A request whose browser has given up on
// it (the page was turned on, the thumbnail scrolled out of sight) is
// dropped if it has not begun, and its drawing stopped if it has; a page
// drawn ahead gives way to the page on screen, and is drawn after it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

// What a picture is for, the most wanted first.
enum class PictureUse { kOnScreen, kAhead, kThumbnail };

struct RenderResult {
    std::shared_ptr<const vorn::pdf::RenderedPage> page;  // none on failure
    std::string message;
    bool abandoned = false;  // nobody waited for it any more: not drawn
};

// Whether the one who asked for a picture still waits for it; asked now
// and then while the picture waits or is drawn, from any thread, never two
// at once.
using StillWaiting = std::function<bool()>;

// Whether a browser still waits for the answer to its request: a browser
// that gives up on a request closes its connection, which is found by its
// two ends as the server gives them. When the connection cannot be found,
// the browser is taken to wait.
class BrowserWaiting {
public:
    BrowserWaiting(const std::string& localAddress, int localPort, const std::string& remoteAddress, int remotePort);
    bool operator()() const;

private:
    int socket_ = -1;  // not owned: the server's, open while its request is answered
};

class RenderWorker {
public:
    RenderWorker(std::unique_ptr<vorn::pdf::PageRenderer> renderer, std::size_t keep);
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // Draws the page, or gives the picture kept from before, or the one
    // being drawn for another request; waits for it while waiting() says
    // so, and gives up (abandoned) once it does not.
    RenderResult render(const vorn::pdf::RenderRequest& request, PictureUse use,
                        const StillWaiting& waiting = [] { return true; });
    // Draws the page later, as a page drawn ahead, though nobody waits,
    // and keeps it. Only the two asked for last of these not begun are
    // kept.
    void renderAhead(const vorn::pdf::RenderRequest& request);

    // The viewer stops: the drawing under way is stopped where it is and
    // what waits is answered that the viewer has stopped, at once; nothing
    // more is drawn. From any thread, any number of times.
    void stop();

    // Pictures drawn to the end and pictures found kept, for the benchmark.
    std::uint64_t drawn() const;
    std::uint64_t found() const;

private:
    struct Waiter;
    struct Job;
    void loop();
    std::shared_ptr<Job> find(const std::string& key) const;
    bool stillWaited(Job& job);
    void leave(const std::shared_ptr<Job>& job, Waiter& waiter);
    void giveWay();
    void keepTwoAhead();
    void finish(Job& job, std::shared_ptr<const vorn::pdf::RenderedPage> page, std::string message, bool abandoned);
    void trace(const char* what, const Job& job, double milliseconds = -1) const;
    std::shared_ptr<const vorn::pdf::RenderedPage> kept(const std::string& key);
    void keep(const std::string& key, std::shared_ptr<const vorn::pdf::RenderedPage> page);

    std::unique_ptr<vorn::pdf::PageRenderer> renderer_;
    const std::size_t keepCount_;
    const bool tracing_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;     // the worker: a job to do, or stop
    std::condition_variable finished_;  // those waiting: a job done
    std::vector<std::shared_ptr<Job>> queue_;  // not begun
    std::shared_ptr<Job> current_;             // being drawn
    std::uint64_t asked_ = 0;                  // the order of the jobs
    bool stopping_ = false;
    // Most recent first.
    std::list<std::pair<std::string, std::shared_ptr<const vorn::pdf::RenderedPage>>> kept_;
    std::uint64_t drawn_ = 0, found_ = 0;
    std::thread thread_;
};

// The key a picture is kept under: everything that makes it.
std::string renderKey(const vorn::pdf::RenderRequest& request);

}  // namespace vorn::app::view
