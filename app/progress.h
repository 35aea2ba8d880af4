// A progress line on a terminal for long runs ("vorn: page 40 of 1611"),
// redrawn at most ten times a second. When the report goes to the same
// terminal, the line is taken away before each page's lines are printed
// and drawn again below them.
#pragma once

#include <chrono>
#include <cstddef>

namespace vorn::app {

class Progress {
public:
    // Shown on standard error when it is a terminal, for 20 pages or more.
    explicit Progress(std::size_t total);
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Before a page's lines go to standard output.
    void makeRoom() {
        if (beneath_) clear();
    }
    void update(std::size_t done);
    // Takes the line away (before an alert, say).
    void clear();

private:
    std::size_t total_;
    bool shown_;
    bool beneath_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace vorn::app
