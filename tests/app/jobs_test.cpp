// vorn -j: with worker processes measuring the pages' marks, a run writes
// what one process writes, byte for byte, and its workers end with it,
// however it ends.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/exit_status.h"
#include "tests/app/command_fixtures.h"
#include "tests/pdf/pdf_fixtures.h"

namespace vorn::app {
namespace {

namespace fs = std::filesystem;
using fixtures::Damage;
using fixtures::Security;
using fixtures::TestDocument;
using fixtures::TestPage;

// A run ended by SIGTERM (15) gives 143, the number a shell would report.
struct Finished {
    int status = -1;  // the exit status, or 128 + the signal
    std::string out, err;
};

// vorn started with its standard output going to a pipe that is read only
// when asked, so that a long run can be held up in the middle.
class Started {
public:
    Started(std::vector<std::string> arguments, const fs::path& dir) : errPath_(dir / "stderr") {
        arguments.insert(arguments.begin(), VORN_COMMAND);
        int out[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        EXPECT_EQ(command_fixtures::spawnWithoutVornSettings(pid_, arguments, &actions), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        out_ = out[0];
    }
    ~Started() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }

    pid_t pid() const { return pid_; }

    // Its children, found by their parent in /proc.
    std::vector<pid_t> children() const {
        std::vector<pid_t> found;
        DIR* proc = ::opendir("/proc");
        while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
            // Names that aren't numbers, such as "self", become 0 and are skipped.
            const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
            std::string line;
            std::getline(stat, line);
            // pid (comm) state ppid ...
            const std::size_t close = line.rfind(')');
            // A process may vanish between the listing and the open, which leaves the line empty.
            if (close == std::string::npos) continue;
            // The command name may itself hold spaces and parentheses, so parsing starts after the
            // last one: "42 (a) b) S 7" leaves " S 7", state S and parent 7.
            std::istringstream rest(line.substr(close + 1));
            std::string state;
            pid_t parent = 0;
            rest >> state >> parent;
            if (parent == pid_) found.push_back(pid);
        }
        if (proc) ::closedir(proc);
        return found;
    }

    // Waits until it has `count` children and its output is held up.
    std::vector<pid_t> waitForWorkers(std::size_t count) const {
        // Past this deadline it returns whatever it found last, so callers must check the count
        // themselves.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        std::vector<pid_t> workers;
        while (std::chrono::steady_clock::now() < until) {
            workers = children();
            if (workers.size() >= count) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Long enough for the pipe to fill and the workers to go idle.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return workers;
    }

    // Drains the pipe before waiting: a run blocked on a full pipe would never exit, and waitpid()
    // would hang. Call it once per run.
    Finished finish() {
        Finished result;
        char buffer[65536];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;) result.out.append(buffer, n);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The pid is free for reuse once reaped, so the destructor must not signal it.
        pid_ = -1;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.err = fixtures::readFile(errPath_);
        return result;
    }

private:
    fs::path errPath_;
    pid_t pid_ = -1;
    int out_ = -1;
};

// Gone, or at least dead: a zombie that nobody has reaped yet.
bool ended(pid_t pid) {
    // Signal 0 delivers nothing and only tests for existence; it still succeeds for a zombie.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t close = line.rfind(')');
    // No parenthesis means the process went away after the first check. Otherwise the state letter
    // stands two places on, as in ") Z".
    return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

// Stricter than ended(): a zombie still counts as there, so true means the process was reaped too.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// MuPDF gives every file it writes an /ID of its own; the rest must match.
std::string withoutIds(const std::string& pdf) {
    // For example, "/ID [ <0A1F> <0A1F> ]" becomes "/ID[]".
    static const std::regex id(R"(/ID\s*\[\s*<[0-9A-Fa-f]*>\s*<[0-9A-Fa-f]*>\s*\])");
    return std::regex_replace(pdf, id, "/ID[]");
}

// Cycles through five kinds of page while moving the content, so that neighbouring pages have
// different marks. Index 45 is of the first kind, with its text at x = 72 + 5 = 77 and y = 700 -
// 45 = 655.
TestDocument variedDocument(int pages) {
    TestDocument doc;
    doc.pagesMedia({0, 0, 612, 792});
    for (int i = 0; i < pages; ++i) {
        TestPage page;
        switch (i % 5) {
        case 0: page.line(72 + i % 40, 700 - i % 300, 12, "Page " + std::to_string(i + 1)).withLink(); break;
        case 1: page.fill(100 + i % 50, 100, 200, 300 + i % 90).rotated(90); break;
        case 2: page.withNote(); break;
        case 3: page.crop({36, 36, 500, 700}).fill(50, 60, 10, 10).line(300, 300, 30, "Wide"); break;
        case 4: page.inheritMedia().line(40, 40, 8, "inherited").rotated(270); break;
        }
        doc.page(page);
    }
    return doc;
}

class JobsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid keeps test processes running at the same time out of each other's files.
        dir_ = fs::temp_directory_path() / ("vorn-jobs-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ / name; }

    Finished vorn(std::vector<std::string> arguments) { return Started(std::move(arguments), dir_).finish(); }

    // A run with `jobs` (empty: the default), and the file it wrote.
    std::pair<Finished, std::string> runWith(std::vector<std::string> arguments, const std::string& jobs) {
        // Otherwise a run that writes nothing would seem to have written the previous run's file.
        fs::remove(path("out.pdf"));
        if (!jobs.empty()) arguments.insert(arguments.end(), {"-j", jobs});
        arguments.insert(arguments.end(), {"-o", path("out.pdf")});
        Finished run = vorn(arguments);
        // A missing file reads as empty, so two runs that both write none compare equal.
        const std::string written = fs::exists(path("out.pdf")) ? withoutIds(fixtures::readFile(path("out.pdf"))) : "";
        return {run, written};
    }

    fs::path dir_;
};

TEST_F(JobsTest, WorkersWriteWhatOneProcessWrites) {
    fixtures::writePdf(path("varied.pdf"), variedDocument(90));
    TestDocument secret = variedDocument(30);
    secret.secured(Security::kUserPassword);
    fixtures::writePdf(path("secret.pdf"), secret);
    std::ofstream(path("password")) << fixtures::kUserPassword << "\n";
    TestDocument broken = variedDocument(30);
    broken.damaged(Damage::kBrokenXref);
    fixtures::writePdf(path("broken.pdf"), broken);
    TestDocument cut = variedDocument(30);
    cut.damaged(Damage::kCutInALink);
    fixtures::writePdf(path("cut.pdf"), cut);

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
    };
    // No case states its expected result; it only has to match the one-process run, including when
    // both fail.
    const Case cases[] = {
        {"auto-crop of every page", {path("varied.pdf"), "--pick", "CropPage"}},
        {"several picks on some pages, as JSON",
         {path("varied.pdf"), "-p", "70-,3-40,1", "--pick", "CropPage", "--pick", "TrimPageLeft", "--pick", "CropPage",
          "--json"}},
        {"no auto-crop", {path("varied.pdf"), "--pick", "ExtendPageLeft"}},
        {"a password", {path("secret.pdf"), "--password-file", path("password"), "--pick", "CropPage"}},
        {"a file to repair", {path("broken.pdf"), "--pick", "CropPage", "--json"}},
        {"a save that fails", {path("cut.pdf"), "--pick", "CropPage"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [alone, aloneFile] = runWith(c.arguments, "1");
        for (const std::string jobs : {"4", ""}) {
            SCOPED_TRACE("-j " + jobs);
            const auto [run, file] = runWith(c.arguments, jobs);
            EXPECT_EQ(run.status, alone.status);
            EXPECT_EQ(run.out, alone.out);
            EXPECT_EQ(run.err, alone.err);
            // Comparing inside EXPECT_TRUE keeps whole binary PDFs out of the failure message.
            EXPECT_TRUE(file == aloneFile) << "the written files differ";
        }
    }
    EXPECT_EQ(vorn({path("varied.pdf"), "-j", "0"}).status, kUsage);
    EXPECT_EQ(vorn({path("varied.pdf"), "-j", "many"}).status, kUsage);
}

// A run long enough to hold up: its report fills the pipe, which is read
// only later, while its workers wait.
TestDocument longDocument() {
    // The length matters: a pipe of 65536 bytes, the usual size on Linux, fills only if the report
    // averages about 55 bytes for each of the 1200 pages. A run that fitted would end before the
    // test could signal it.
    TestDocument doc;
    for (int i = 0; i < 1200; ++i) doc.page(TestPage().line(72, 100 + i % 600, 10, "line " + std::to_string(i)));
    return doc;
}

TEST_F(JobsTest, AKilledWorkerCostsOnlyTime) {
    fixtures::writePdf(path("long.pdf"), longDocument());
    const std::vector<std::string> arguments = {path("long.pdf"), "--pick", "CropPage", "-o", path("out.pdf")};
    std::vector<std::string> alone = arguments;
    alone.insert(alone.end(), {"-j", "1"});
    const Finished expected = vorn(alone);
    ASSERT_EQ(expected.status, kSuccess) << expected.err;
    const std::string expectedFile = withoutIds(fixtures::readFile(path("out.pdf")));
    // Makes sure that the file compared at the end comes from the second run.
    fs::remove(path("out.pdf"));

    std::vector<std::string> withWorkers = arguments;
    withWorkers.insert(withWorkers.end(), {"-j", "3"});
    Started run(withWorkers, dir_);
    const std::vector<pid_t> workers = run.waitForWorkers(3);
    // Must stop the test here, since workers[1] is used next; the destructor then kills the run.
    ASSERT_EQ(workers.size(), 3u);
    ::kill(workers[1], SIGKILL);
    // Reading the pipe is what lets the held-up run go on, now one worker short.
    const Finished finished = run.finish();
    EXPECT_EQ(finished.status, kSuccess) << finished.err;
    EXPECT_EQ(finished.out, expected.out);
    EXPECT_EQ(finished.err, expected.err);
    EXPECT_TRUE(withoutIds(fixtures::readFile(path("out.pdf"))) == expectedFile) << "the written files differ";
    // The killed worker is checked as well, so the run must have reaped it and not left a zombie.
    for (pid_t pid : workers) EXPECT_TRUE(gone(pid)) << pid;
}

// -j 1 is the one process alone: while it measures and writes every page
// (its report held up in the pipe), it has no child at all. With -j 2 the
// same run has its two workers, as seen the same way.
TEST_F(JobsTest, OneJobStartsNoWorker) {
    fixtures::writePdf(path("long.pdf"), longDocument());
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        Started run({path("long.pdf"), "--pick", "CropPage", "-j", jobs, "-o", path("out.pdf")}, dir_);
        std::size_t most = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (std::chrono::steady_clock::now() < until && most < 2) {
            most = std::max(most, run.children().size());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_EQ(most, jobs == std::string("1") ? 0u : 2u);
        EXPECT_EQ(run.finish().status, kSuccess);
    }
}

TEST_F(JobsTest, WorkersEndWithTheRun) {
    fixtures::writePdf(path("long.pdf"), longDocument());
    // Stopped by a signal, the run kills and reaps its workers; killed
    // outright, it takes them along (they are reaped by whoever adopts them).
    for (const int signal : {SIGTERM, SIGINT, SIGKILL}) {
        SCOPED_TRACE(strsignal(signal));
        Started run({path("long.pdf"), "--pick", "CropPage", "-j", "2", "-o", path("out.pdf")}, dir_);
        const std::vector<pid_t> workers = run.waitForWorkers(2);
        ASSERT_EQ(workers.size(), 2u);
        ::kill(run.pid(), signal);
        const Finished finished = run.finish();
        // SIGINT (2) gives 130, whether the run dies of the signal or exits with that number
        // itself.
        EXPECT_EQ(finished.status, 128 + signal);
        for (pid_t pid : workers) {
            if (signal == SIGKILL) {
                // After SIGKILL the run can't wait for its workers, so they may outlive finish()
                // briefly; they get 500 waits of 10 ms, about 5 seconds.
                for (int i = 0; i < 500 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                EXPECT_TRUE(ended(pid)) << pid;
            } else {
                EXPECT_TRUE(gone(pid)) << pid;
            }
        }
        EXPECT_FALSE(fs::exists(path("out.pdf")));
        // Nor may a file with ".vorn-" in its name stay behind, even after SIGKILL, when the run
        // has no chance to clean up.
        for (const auto& entry : fs::directory_iterator(dir_))
            EXPECT_EQ(entry.path().filename().string().find(".vorn-"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace vorn::app

namespace vorn::app {
namespace {

// Every process below pid: its children, theirs, and so on, from /proc.
std::vector<pid_t> descendants(pid_t pid) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const pid_t child = static_cast<pid_t>(std::atol(entry.path().filename().c_str()));
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const std::size_t close = line.rfind(')');
        if (child <= 0 || close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        children.emplace(parent, child);
    }
    std::vector<pid_t> found{pid};
    for (std::size_t k = 0; k < found.size(); ++k)
        for (auto [at, last] = children.equal_range(found[k]); at != last; ++at) found.push_back(at->second);
    found.erase(found.begin());
    return found;
}

// The processes of a run over several files (each file's, and its box
// workers) end with the run, and leave no temporary file behind.
TEST_F(JobsTest, FilesEndWithTheRun) {
    // Long enough that each file's report fills the pipes while it runs.
    TestDocument doc;
    for (int i = 0; i < 4000; ++i) doc.page(TestPage().line(72, 100 + i % 600, 10, "line " + std::to_string(i)));
    fixtures::writePdf(path("long.pdf"), doc);
    fs::copy_file(path("long.pdf"), path("again.pdf"));
    fs::create_directories(dir_ / "out");
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        Started run({path("long.pdf"), path("again.pdf"), "--pick", "CropPage", "-j", "4", "-o", path("out") + "/"},
                    dir_);
        // Each file's process with its two box workers, once they are forked.
        std::vector<pid_t> all;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((all = descendants(run.pid())).size() < 6 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_EQ(all.size(), 6u);
        // A terminal's signal goes to the whole group; SIGTERM to the run alone.
        ::kill(run.pid(), signal);
        if (signal == SIGINT)
            for (pid_t pid : all) ::kill(pid, signal);
        const Finished finished = run.finish();
        EXPECT_EQ(finished.status, 128 + signal);
        for (pid_t pid : all) {
            for (int i = 0; i < 500 && !ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(ended(pid)) << pid;
        }
        for (const auto& entry : fs::directory_iterator(dir_ / "out"))
            EXPECT_EQ(entry.path().filename().string().find(".vorn-"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace vorn::app
