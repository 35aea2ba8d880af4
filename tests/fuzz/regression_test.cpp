// Every input that fuzzing ever found a fault with (regressions/: whole
// files in file/, content streams in content/, which run on the page the
// content fuzz target uses), given to the vorn command as a user would:
// auto-crop the first pages and trim them, and trim them alone. Whatever the input, vorn ends in time, by
// itself, without a sanitizer report, and either fails clearly (its own
// status, a "vorn: " line, nothing written) or writes a file that, opened
// again, has the crop boxes it reported.
//
//   vorn_fuzz_regressions [INPUT...]   (all of regressions/ by default)
//
// Inputs listed in regressions/known-faults are faults being fixed: they
// run as the suite KnownFaults, and pass once the fix is in. CMake makes a
// test of each input, named after the suite and the input.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/exit_status.h"
#include "tests/fuzz/content_page.h"

extern char** environ;

namespace vorn::fuzz {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// How long one run of vorn may take: generous, for the sanitizers' build
// on a busy machine. VORN_REGRESSION_SECONDS overrides it.
int secondsAllowed() {
    const char* text = std::getenv("VORN_REGRESSION_SECONDS");
    const int seconds = text ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 60;
}

struct VornRun {
    bool finished = false;  // false: still running when its time was up, and killed
    int signal = 0;         // the signal that ended it, if one did
    int status = -1;
    std::string out, err;
};

VornRun runVorn(const std::vector<std::string>& arguments, const fs::path& folder) {
    const std::string outPath = folder / "stdout", errPath = folder / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> command{VORN_COMMAND};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : command) argv.push_back(a.data());
    argv.push_back(nullptr);
    VornRun run;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        run.err = "cannot run " VORN_COMMAND;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(secondsAllowed());
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.out = readFile(outPath);
            run.err = readFile(errPath);
            fs::remove(outPath);
            fs::remove(errPath);
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.finished = true;
    if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
    if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = readFile(outPath);
    run.err = readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    return run;
}

struct Input {
    std::string name;    // as the test is named
    fs::path path;       // in regressions/
    bool content;        // a content stream, not a whole file
    std::string reason;  // for a known fault: what it is, and where
};

std::map<std::string, std::string> knownFaults() {
    std::map<std::string, std::string> faults;
    std::ifstream list(fs::path(VORN_REGRESSIONS) / "known-faults");
    for (std::string line; std::getline(list, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::size_t space = line.find_first_of(" \t");
        const std::string path = line.substr(0, space);
        faults[path] = space == std::string::npos ? "" : line.substr(line.find_first_not_of(" \t", space));
    }
    return faults;
}

Input makeInput(const fs::path& path, const std::map<std::string, std::string>& faults) {
    const std::string kind = path.parent_path().filename().string();
    const std::string relative = kind + "/" + path.filename().string();
    const auto fault = faults.find(relative);
    std::string name = relative;
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return {name, path, kind == "content", fault != faults.end() ? fault->second : ""};
}

std::vector<fs::path> allInputs() {
    std::vector<fs::path> found;
    for (const char* kind : {"file", "content"}) {
        const fs::path folder = fs::path(VORN_REGRESSIONS) / kind;
        if (!fs::is_directory(folder)) continue;
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

bool sanitizerSpoke(const std::string& err) {
    for (const char* mark : {"AddressSanitizer", "LeakSanitizer", "UndefinedBehaviorSanitizer", "runtime error:"})
        if (err.find(mark) != std::string::npos) return true;
    return false;
}

bool hasVornLine(const std::string& err) {
    return err.rfind("vorn: ", 0) == 0 || err.find("\nvorn: ") != std::string::npos;
}

// The same number after a trip through a file whose reader keeps reals as
// floats.
bool near(double a, double b) { return std::fabs(a - b) <= std::fabs(a) / (1 << 22) + 2.0 / 65536; }

bool sameBox(const json& a, const json& b) {
    if (!a.is_array() || !b.is_array() || a.size() != 4 || b.size() != 4) return false;
    for (std::size_t i = 0; i < 4; ++i)
        if (!a[i].is_number() || !b[i].is_number() || !near(a[i].get<double>(), b[i].get<double>())) return false;
    return true;
}

class Regression : public ::testing::Test {
public:
    explicit Regression(Input input) : input_(std::move(input)) {}
    void TestBody() override;

private:
    void check(const std::vector<std::string>& picks);

protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("vorn-regression-" + std::to_string(::getpid()) + "-" + input_.name);
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }

    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }

    Input input_;
    fs::path folder;
};

// What a run must not do, whatever it did besides.
void expectNoCrashOrHang(const VornRun& run, const std::string& what) {
    EXPECT_TRUE(run.finished) << what << ": still running after " << secondsAllowed() << " s\n" << run.err;
    EXPECT_EQ(run.signal, 0) << what << ": ended by signal " << run.signal << "\n" << run.err;
    EXPECT_FALSE(sanitizerSpoke(run.err)) << what << "\n" << run.err;
}

// One run of vorn on in.pdf with these picks: it fails clearly, or writes
// out.pdf with the boxes it reports.
void Regression::check(const std::vector<std::string>& picks) {
    const std::string in = folder / "in.pdf", out = folder / "out.pdf";
    const std::string bytes = readFile(in);
    std::string what = "vorn";
    for (const std::string& pick : picks) what += " " + pick;
    SCOPED_TRACE(what);

    // The first three pages, or as many as there are.
    VornRun run;
    std::string pages;
    for (const char* selection : {"1-3", "1-2", "1"}) {
        pages = selection;
        std::vector<std::string> arguments{in, "-p", pages, "-o", out, "--json"};
        arguments.insert(arguments.end(), picks.begin(), picks.end());
        run = runVorn(arguments, folder);
        if (run.status != app::kPageOutOfRange) break;
    }
    expectNoCrashOrHang(run, "writing");
    if (!run.finished || run.signal != 0) return;
    EXPECT_EQ(readFile(in), bytes) << "the input changed";

    if (run.status != app::kSuccess) {
        const std::set<int> clear = {app::kCommandFailed, app::kNotPdf,       app::kDamaged,
                                     app::kPassword,      app::kItemDisabled, app::kInternalError};
        EXPECT_TRUE(clear.count(run.status)) << "status " << run.status << "\n" << run.err;
        EXPECT_TRUE(hasVornLine(run.err)) << run.err;
        EXPECT_EQ(listing(), std::set<std::string>{"in.pdf"}) << "a failed run left files behind\n" << run.err;
        return;
    }

    // It says it wrote out.pdf: open it again and read the boxes.
    ASSERT_TRUE(fs::exists(out)) << run.err;
    EXPECT_EQ(listing(), (std::set<std::string>{"in.pdf", "out.pdf"})) << run.err;
    const json report = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(report.is_discarded()) << run.out;
    const VornRun again = runVorn({out, "-p", pages, "--json"}, folder);
    fs::remove(out);
    expectNoCrashOrHang(again, "reading the output");
    ASSERT_EQ(again.status, app::kSuccess) << "the output does not open again\n" << again.err;
    const json reread = json::parse(again.out, nullptr, false);
    ASSERT_FALSE(reread.is_discarded()) << again.out;
    ASSERT_EQ(reread["pages"].size(), report["pages"].size()) << again.out;
    for (std::size_t i = 0; i < report["pages"].size(); ++i) {
        const json& written = report["pages"][i];
        const json& found = reread["pages"][i];
        EXPECT_TRUE(sameBox(found["mediaBox"], written["mediaBox"]))
            << "page " << written["page"] << ": media box " << found["mediaBox"] << ", reported "
            << written["mediaBox"];
        EXPECT_TRUE(sameBox(found["cropBoxBefore"], written["cropBoxAfter"]))
            << "page " << written["page"] << ": crop box " << found["cropBoxBefore"] << ", reported "
            << written["cropBoxAfter"];
    }
}

void Regression::TestBody() {
    const Input& input = input_;
    if (!input.reason.empty()) RecordProperty("known_fault", input.reason);
    SCOPED_TRACE(input.path.string() + (input.reason.empty() ? "" : " (known fault: " + input.reason + ")"));
    std::ofstream(folder / "in.pdf", std::ios::binary)
        << (input.content ? contentPagePdf(readFile(input.path)) : readFile(input.path));
    // Auto-crop reads the marks; a trim after it changes the crop box,
    // whatever auto-crop made of the page. A trim alone reads no marks, and
    // so gets to the save when marks cannot be read.
    check({"--pick", "CropPage", "--pick", "TrimPageLeft"});
    check({"--pick", "TrimPageLeft"});
}

}  // namespace
}  // namespace vorn::fuzz

int main(int argc, char** argv) {
    using namespace vorn::fuzz;
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<fs::path> paths(argv + 1, argv + argc);
    if (paths.empty()) paths = allInputs();
    const std::map<std::string, std::string> faults = knownFaults();
    for (const fs::path& path : paths) {
        const Input input = makeInput(path, faults);
        ::testing::RegisterTest(input.reason.empty() ? "Findings" : "KnownFaults", input.name.c_str(), nullptr,
                                path.c_str(), __FILE__, __LINE__,
                                [input]() -> ::testing::Test* { return new Regression(input); });
    }
    return RUN_ALL_TESTS();
}
