// The progress line of a long run on a terminal.
#include "app/progress.h"

#include <unistd.h>

#include <cstdio>

namespace vorn::app {

Progress::Progress(std::size_t total)
    : total_(total), shown_(total >= 20 && ::isatty(STDERR_FILENO)), beneath_(shown_ && ::isatty(STDOUT_FILENO)) {}

void Progress::update(std::size_t done) {
    if (!shown_) return;
    const auto now = std::chrono::steady_clock::now();
    // Taken away for page lines, it comes back at once.
    const bool cleared = beneath_ && !drawn_;
    if (!cleared && now - last_ < std::chrono::milliseconds(100)) return;
    last_ = now;
    std::fprintf(stderr, "\rvorn: page %zu of %zu", done, total_);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

}  // namespace vorn::app
