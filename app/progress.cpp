// The progress line of a long run on a terminal, and the records a file's
// own process sends it.
#include "app/progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vorn::app {

namespace {

enum : std::uint32_t { kFileStarts = 1, kPageDone = 2 };

}  // namespace

Progress::Progress(std::size_t files, bool quiet)
    : files_(files), quiet_(quiet), terminal_(!quiet && ::isatty(STDERR_FILENO)) {
    shown_ = terminal_ && files_ > 1;
    beneath_ = shown_ && ::isatty(STDOUT_FILENO);
}

void Progress::send(std::uint32_t kind, std::uint32_t value) {
    char record[kRecordSize];
    std::memcpy(record, &kind, 4);
    std::memcpy(record + 4, &value, 4);
    // Records are smaller than a pipe's atomic write; a lost one costs only
    // the count.
    while (::write(forward_, record, sizeof record) < 0 && errno == EINTR) {}
}

void Progress::apply(const char* record) {
    std::uint32_t kind, value;
    std::memcpy(&kind, record, 4);
    std::memcpy(&value, record + 4, 4);
    if (kind == kFileStarts) fileStarts(value);
    if (kind == kPageDone) pageDone();
}

void Progress::fileStarts(std::size_t pages) {
    if (forward_ >= 0) return send(kFileStarts, static_cast<std::uint32_t>(pages));
    pages_ += pages;
    if (files_ == 1) {
        shown_ = terminal_ && pages >= 20;
        beneath_ = shown_ && ::isatty(STDOUT_FILENO);
    }
}

void Progress::pageDone() {
    if (forward_ >= 0) return send(kPageDone, 0);
    ++pagesDone_;
    draw(false);
}

void Progress::fileDone() {
    ++filesDone_;
    if (files_ == 1)
        clear();
    else
        draw(true);
}

void Progress::draw(bool now) {
    if (!shown_) return;
    const auto time = std::chrono::steady_clock::now();
    // Taken away for page lines, it comes back at once.
    const bool cleared = beneath_ && !drawn_;
    if (!now && !cleared && time - last_ < std::chrono::milliseconds(100)) return;
    last_ = time;
    if (files_ == 1)
        std::fprintf(stderr, "\rvorn: page %zu of %zu", pagesDone_, pages_);
    else
        std::fprintf(stderr, "\r\033[Kvorn: %zu of %zu files, %zu of %zu pages", filesDone_, files_, pagesDone_,
                     pages_);
    std::fflush(stderr);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_) std::fputs("\r\033[K", stderr);
    drawn_ = false;
}

}  // namespace vorn::app
