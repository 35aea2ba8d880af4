// The command's files run one after another, or in processes of their own
// whose output is passed on in order.
#include "app/file_runs.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include "app/messages.h"
#include "app/report.h"

namespace vorn::app {

namespace {

// What a file's process wrote to standard output (1) or error (2), in order.
struct Chunk {
    int stream;
    std::string bytes;
};

// A file's process, seen from the run's: its pipes (standard output,
// standard error, progress records), what it wrote that is not passed on
// yet, and its status once reaped.
struct FileProcess {
    pid_t pid = -1;
    int pipes[3] = {-1, -1, -1};
    std::vector<Chunk> held;
    std::string line;     // standard output after its last newline: lines go on whole
    std::string records;  // progress bytes of a record not yet whole
    bool ended = false;
    ExitStatus status = kSuccess;
};

bool writeAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + sent, bytes.size() - sent);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// The file's process, from the fork on: it never returns.
[[noreturn]] void runInChild(const Options& options, Progress& progress, const FileRunner& run, pid_t parent,
                             const int (&ends)[3][2], const std::vector<FileProcess>& others) {
    // Ends with the run: SIGTERM, whose handler removes what it was writing.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(kInternalError);
    for (const FileProcess& other : others)
        for (int fd : other.pipes)
            if (fd >= 0) ::close(fd);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null >= 0) ::dup2(null, STDIN_FILENO);
    ::dup2(ends[0][1], STDOUT_FILENO);
    ::dup2(ends[1][1], STDERR_FILENO);
    for (const auto& pair : ends) ::close(pair[0]);
    ::close(ends[0][1]);
    ::close(ends[1][1]);
    // A line at a time, so that its lines and its messages keep their order.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    progress.forwardTo(ends[2][1]);
    ExitStatus status = kInternalError;
    try {
        status = run(options, progress);
    } catch (...) {
        std::fputs("vorn: internal error\n", stderr);
    }
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(status);
}

}  // namespace

ExitStatus runFiles(const std::vector<Options>& runs, int atATime, Progress& progress, const FileRunner& run,
                    bool& outputLost) {
    ExitStatus first = kSuccess;
    const auto ended = [&](ExitStatus status) {
        if (first == kSuccess) first = status;
        progress.fileDone();
    };
    if (atATime <= 1 || runs.size() <= 1) {
        for (const Options& one : runs) ended(run(one, progress));
        return first;
    }

    std::vector<FileProcess> files(runs.size());
    std::size_t next = 0, head = 0;
    int running = 0;
    std::cout.flush();
    std::fflush(stdout);
    std::fflush(stderr);
    // Passes bytes on to this process's stream, the progress line out of the way.
    const auto pass = [&](int stream, const std::string& bytes) {
        if (stream == STDERR_FILENO)
            progress.clear();
        else
            progress.makeRoom();
        if (!writeAll(stream, bytes) && stream == STDOUT_FILENO) outputLost = true;
    };
    const auto start = [&](std::size_t k) {
        FileProcess& file = files[k];
        int ends[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
        bool piped = true;
        for (auto& pair : ends) piped = piped && ::pipe2(pair, O_CLOEXEC) == 0;
        const pid_t parent = ::getpid();
        const pid_t pid = piped ? ::fork() : -1;
        if (pid == 0) runInChild(runs[k], progress, run, parent, ends, files);
        for (auto& pair : ends)
            if (pair[1] >= 0) ::close(pair[1]);
        if (pid < 0) {
            for (auto& pair : ends)
                if (pair[0] >= 0) ::close(pair[0]);
            file.held.push_back(
                {STDERR_FILENO, "vorn: " + printable(inputName(runs[k])) + ": cannot start a process for it\n"});
            file.ended = true;
            file.status = kInternalError;
            return;
        }
        file.pid = pid;
        for (int i = 0; i < 3; ++i) file.pipes[i] = ends[i][0];
        ++running;
    };
    // Passes on a file's bytes, or holds them until it is the first not done.
    const auto give = [&](std::size_t k, int stream, std::string bytes) {
        FileProcess& file = files[k];
        if (k == head)
            pass(stream, bytes);
        else if (!file.held.empty() && file.held.back().stream == stream)
            file.held.back().bytes += bytes;
        else
            file.held.push_back({stream, std::move(bytes)});
    };
    // Reads what a file's process wrote on one of its pipes; at its end, the
    // pipe is closed, and once all three are, the process is reaped.
    const auto read = [&](std::size_t k, int which) {
        FileProcess& file = files[k];
        char buffer[1 << 16];
        const ssize_t n = ::read(file.pipes[which], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0) {
            ::close(file.pipes[which]);
            file.pipes[which] = -1;
        } else if (which == 2) {
            file.records.append(buffer, static_cast<std::size_t>(n));
            std::size_t used = 0;
            for (; file.records.size() - used >= Progress::kRecordSize; used += Progress::kRecordSize)
                progress.apply(file.records.data() + used);
            file.records.erase(0, used);
        } else if (which == 1) {
            give(k, STDERR_FILENO, std::string(buffer, static_cast<std::size_t>(n)));
        } else {
            // Standard output in whole lines, so that a process that dies
            // half-way through a JSON document leaves no half line.
            file.line.append(buffer, static_cast<std::size_t>(n));
            const std::size_t end = file.line.rfind('\n');
            if (end != std::string::npos) {
                give(k, STDOUT_FILENO, file.line.substr(0, end + 1));
                file.line.erase(0, end + 1);
            }
        }
        if (file.pipes[0] < 0 && file.pipes[1] < 0 && file.pipes[2] < 0) {
            int status = 0;
            while (::waitpid(file.pid, &status, 0) < 0 && errno == EINTR) {}
            file.ended = true;
            --running;
            if (WIFEXITED(status)) {
                file.status = static_cast<ExitStatus>(WEXITSTATUS(status));
                if (!file.line.empty()) give(k, STDOUT_FILENO, file.line);
            } else {
                // Said as the file's failure: its JSON report, asked for,
                // in place of the part it wrote.
                file.status = kInternalError;
                const std::string why = "its process ended by signal " + std::to_string(WTERMSIG(status));
                give(k, STDERR_FILENO, "vorn: " + printable(inputName(runs[k])) + ": " + why + "\n");
                if (runs[k].json) {
                    std::ostringstream document;
                    Report(document, true, runs[k].given).finish(true, why);
                    give(k, STDOUT_FILENO, document.str());
                }
            }
            file.line.clear();
        }
    };

    while (head < runs.size()) {
        while (running < atATime && next < runs.size()) start(next++);
        // The files done, in order; the next one's held output passed on.
        while (head < runs.size() && files[head].ended) {
            for (const Chunk& chunk : files[head].held) pass(chunk.stream, chunk.bytes);
            files[head].held.clear();
            ended(files[head].status);
            if (++head < runs.size()) {
                for (const Chunk& chunk : files[head].held) pass(chunk.stream, chunk.bytes);
                files[head].held.clear();
            }
        }
        if (head == runs.size()) break;
        std::vector<pollfd> polled;
        std::vector<std::pair<std::size_t, int>> owners;
        for (std::size_t k = head; k < next; ++k)
            for (int which = 0; which < 3; ++which)
                if (files[k].pipes[which] >= 0) {
                    polled.push_back({files[k].pipes[which], POLLIN, 0});
                    owners.emplace_back(k, which);
                }
        if (polled.empty()) continue;
        int ready;
        do ready = ::poll(polled.data(), polled.size(), -1);
        while (ready < 0 && errno == EINTR);
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i)
            if (polled[i].revents != 0) read(owners[i].first, owners[i].second);
    }
    return first;
}

}  // namespace vorn::app
