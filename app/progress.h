// A progress line on a terminal for long runs, redrawn at most ten times a
// second: "vorn: page 40 of 1611" for one file, "vorn: 3 of 10 files, 412
// of 1020 pages" for several (the pages of the files begun so far). When
// the report goes to the same terminal, the line is taken away before each
// page's lines are printed and drawn again below them.
//
// Files run in processes of their own (app/file_runs.h) draw nothing:
// their counts go to the run's process, whose line counts them all.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace vorn::app {

class Progress {
public:
    // Shown on standard error when it is a terminal: for one file of 20
    // pages or more, for several files from the start; never when quiet.
    Progress(std::size_t files, bool quiet);
    ~Progress() { clear(); }
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // A file's selected pages are about to be done.
    void fileStarts(std::size_t pages);
    void pageDone();
    // A file's run has ended (in its own process or in this one).
    void fileDone();

    // Before a page's lines go to standard output.
    void makeRoom() {
        if (beneath_) clear();
    }
    // Takes the line away (before an alert, say).
    void clear();

    // In a file's own process: the counts are written to fd as records,
    // and nothing is drawn.
    void forwardTo(int fd) { forward_ = fd; }
    // In the run's process: a record read from a file's process.
    static constexpr std::size_t kRecordSize = 8;
    void apply(const char* record);

private:
    void send(std::uint32_t kind, std::uint32_t value);
    void draw(bool now);

    std::size_t files_;
    bool quiet_;
    bool terminal_;
    bool shown_ = false;
    bool beneath_ = false;
    bool drawn_ = false;
    int forward_ = -1;
    std::size_t filesDone_ = 0, pagesDone_ = 0, pages_ = 0;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace vorn::app
