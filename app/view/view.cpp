#include "app/view/view.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/messages.h"
#include "app/view/document_window.h"
#include "app/view/http_server.h"
#include "app/view/render_service.h"
#include "app/view/work_queue.h"
#include "pdf/document/pdf_document.h"
#include "pdf/picture/renderer.h"

extern char** environ;

namespace vorn::app::view {

namespace {

// Said as the command says things, safe for a terminal.
void say(const std::string& message) { std::cerr << "vorn: " << app::printable(message) << '\n'; }

// The page that --open has the browser open, as a file that only the user
// can read, in a folder of its own: so that the token is on no command
// line (xdg-open's and the browser's are anyone's to read in the process
// list). Removed when vorn view ends.
class OpeningFile {
public:
    OpeningFile() = default;
    OpeningFile(const OpeningFile&) = delete;
    OpeningFile& operator=(const OpeningFile&) = delete;
    ~OpeningFile() {
        if (!path_.empty()) ::unlink(path_.c_str());
        if (!folder_.empty()) ::rmdir(folder_.c_str());
    }

    // False with the reason when it cannot be written.
    bool write(const std::string& page, std::string& error) {
        const char* base = std::getenv("TMPDIR");
        std::string name = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/vorn-view-XXXXXX";
        // mkdtemp makes it the user's alone (0700).
        if (::mkdtemp(name.data()) == nullptr) {
            error = "cannot make a folder for the page that opens the viewer: " + std::string(std::strerror(errno));
            return false;
        }
        folder_ = name;
        path_ = folder_ + "/open.html";
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        int failure = fd < 0 ? errno : 0;
        for (std::size_t at = 0; failure == 0 && at < page.size();) {
            const ssize_t n = ::write(fd, page.data() + at, page.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) failure = n < 0 ? errno : EIO;
            else at += static_cast<std::size_t>(n);
        }
        if (fd >= 0 && ::close(fd) != 0 && failure == 0) failure = errno;
        if (failure != 0) {
            error = "cannot write " + path_ + ": " + std::strerror(failure);
            return false;
        }
        return true;
    }
    const std::string& path() const { return path_; }

private:
    std::string folder_, path_;
};

// Starts the desktop's browser on a file or address, without waiting for it.
void openInBrowser(const std::string& address) {
    std::thread([address] {
        const char* argv[] = {"xdg-open", address.c_str(), nullptr};
        pid_t pid = 0;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int failed = posix_spawnp(&pid, "xdg-open", &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        if (failed != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            say("cannot start a browser with xdg-open; open the address above yourself");
    }).detach();
}

// Ctrl-C, SIGTERM and SIGHUP stop the server cleanly: they are taken by a
// thread of their own, not by a handler that could strike anywhere.
class StopSignals {
public:
    StopSignals() {
        sigemptyset(&set_);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set_, s);
        // Before any thread starts: they all inherit the mask.
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~StopSignals() {
        if (thread_.joinable()) {
            pthread_kill(thread_.native_handle(), SIGUSR1);
            thread_.join();
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    void onSignal(std::function<void(int)> stop) {
        thread_ = std::thread([this, stop] {
            int signal = 0;
            while (sigwait(&set_, &signal) == 0) {
                if (signal == SIGUSR1) return;
                stop(signal);
            }
        });
    }

private:
    sigset_t set_{}, old_{};
    std::thread thread_;
};

}  // namespace

app::ExitStatus runView(const ViewOptions& options) {
    // A signal before the server runs stops it as soon as it does; the
    // server is told under the lock, so that it is not ended while being
    // told. (These outlive the thread that takes the signals.)
    std::atomic<bool> stopRequested{false};
    std::mutex runningMutex;
    ViewServer* running = nullptr;
    // While the document opens nothing is written, and the open may wait
    // for another run's lock for as long as that run takes (--in-place): a
    // signal then ends the run at once, as a stop does.
    std::atomic<bool> opening{true};
    StopSignals signals;
    signals.onSignal([&](int) {
        stopRequested = true;
        if (opening) {
            static const char said[] = "vorn: stopped\n";
            if (::write(STDERR_FILENO, said, sizeof said - 1) < 0) {
                // Nowhere to say it: the run ends all the same.
            }
            std::_Exit(app::kSuccess);
        }
        std::lock_guard lock(runningMutex);
        if (running != nullptr) running->stop();
    });
    WorkQueue queue;
    std::unique_ptr<DocumentWindow> window;
    app::ExitStatus status = app::kSuccess;
    // The viewer and the plug-in live on the queue's thread, from start to end.
    auto close = [&] {
        queue.call([&] {
            if (window) window->quit();
            window.reset();
        });
    };
    // The reason a document cannot be viewed has been said.
    queue.call([&] { window = DocumentWindow::open(options, status); });
    opening = false;
    if (!window) {
        close();
        return status;
    }

    // Two more opens of the file the viewer read, each a document with its
    // own MuPDF context, for the threads that draw: one for the page on
    // screen, one for the strip of thumbnails.
    std::string error;
    auto renderer = [&]() -> std::unique_ptr<vorn::pdf::PageRenderer> {
        vorn::pdf::OpenError failure;
        std::unique_ptr<vorn::pdf::PdfDocument> document;
        queue.call([&] { document = window->openAgain(failure); });
        if (!document) {
            error = failure.message;
            return nullptr;
        }
        return std::make_unique<vorn::pdf::PageRenderer>(std::move(document));
    };
    auto pagesRenderer = renderer();
    auto thumbnailsRenderer = pagesRenderer ? renderer() : nullptr;
    if (!thumbnailsRenderer) {
        say(error);
        close();
        return app::kUnreadable;
    }
    BoxTable boxes;
    {
        std::vector<int> rotations;
        for (int page = 0; page < pagesRenderer->pageCount(); ++page)
            rotations.push_back(pagesRenderer->rotation(page));
        queue.call([&] {
            std::vector<PageBoxes> pages;
            for (int page = 0; page < window->pageCount(); ++page) pages.push_back(window->boxes(page));
            boxes.reset(std::move(pages), std::move(rotations));
            window->onBoxesChanged = [&boxes](int page, const PageBoxes& b) { boxes.set(page, b); };
        });
    }
    RenderWorker pages(std::move(pagesRenderer), 12);
    RenderWorker thumbnails(std::move(thumbnailsRenderer), 64);

    ViewServer server(queue, *window, boxes, pages, thumbnails, newToken());
    if (!server.bind(options.port, error)) {
        say(error);
        close();
        return app::kUsage;
    }
    std::atomic<bool> closedInBrowser{false};
    server.onClose = [&] {
        closedInBrowser = true;
        server.stop();
    };
    {
        std::lock_guard lock(runningMutex);
        running = &server;
    }
    if (stopRequested) server.stop();

    std::cerr << "vorn: viewing " << app::printable(options.input)
              << "; open this address in a browser (Ctrl-C stops):\n";
    std::cout << "    " << server.address() << std::endl;
    OpeningFile openingFile;
    if (options.open) {
        if (openingFile.write(server.openingPage(), error)) openInBrowser(openingFile.path());
        else say(error + "; open the address above yourself");
    }
    server.run();
    {
        std::lock_guard lock(runningMutex);
        running = nullptr;
    }
    if (!closedInBrowser) std::cerr << "vorn: stopped\n";
    close();
    return app::kSuccess;
}

}  // namespace vorn::app::view
