// The one thread that a single-threaded part runs on. The viewer, the
// plug-in it runs and the document it holds are single-threaded: each of
// them keeps the thread it was made on and checks it wherever it is
// entered. A call from any other thread is a programming fault, not a
// condition to handle: it ends the run at once, in every build, with a
// message that names the entry point. The check is one comparison.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace vorn::viewer {

class OwnerThread {
public:
    OwnerThread() noexcept : id_(std::this_thread::get_id()) {}

    bool isHere() const noexcept { return std::this_thread::get_id() == id_; }
    void check(const char* entry) const noexcept {
        if (!isHere()) [[unlikely]]
            fail(entry);
    }

private:
    [[noreturn]] static void fail(const char* entry) noexcept {
        std::fprintf(stderr,
                     "vorn viewer: %s called on a thread other than the viewer's: the viewer, the plug-in and "
                     "their document are single-threaded\n",
                     entry);
        std::abort();
    }

    std::thread::id id_;  // set once, before any other thread can see the part
};

}  // namespace vorn::viewer
