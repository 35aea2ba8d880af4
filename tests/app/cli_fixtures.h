// The vorn command run as a user runs it, for its tests: a program run
// with its standard streams captured, the boxes pdfinfo reads, PDF files
// written raw, and a fixture with a folder of its own for each test.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/exit_status.h"
#include "tests/app/command_fixtures.h"
#include "tests/pdf/pdf_fixtures.h"

// Each test file has its own copy (so its suites' names must differ).
namespace vorn::app {
namespace {

namespace fs = std::filesystem;
using fixtures::Box;
using fixtures::TestDocument;
using fixtures::TestPage;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments and extra environment entries, capturing
// its standard output and error.
inline Result runProgram(const std::vector<std::string>& command, const std::vector<std::string>& environment = {},
                  const std::string& input = "") {
    const fs::path dir = fs::temp_directory_path();
    const std::string outPath = dir / ("vorn-out-" + std::to_string(::getpid()));
    const std::string errPath = dir / ("vorn-err-" + std::to_string(::getpid()));
    const std::string inPath = dir / ("vorn-in-" + std::to_string(::getpid()));
    std::ofstream(inPath) << input;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    Result result;
    if (command_fixtures::spawnWithoutVornSettings(pid, command, &actions, environment) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = fixtures::readFile(outPath);
    result.err = fixtures::readFile(errPath);
    fs::remove(outPath);
    fs::remove(errPath);
    fs::remove(inPath);
    return result;
}

inline Result vorn(std::vector<std::string> arguments, const std::vector<std::string>& environment = {},
            const std::string& input = "") {
    arguments.insert(arguments.begin(), VORN_COMMAND);
    return runProgram(arguments, environment, input);
}

// MediaBox and CropBox of a page (from 1) as pdfinfo reads them.
inline std::map<std::string, Box> pdfinfoBoxes(const std::string& file, int page) {
    const Result r = runProgram({"pdfinfo", "-box", "-f", std::to_string(page), "-l", std::to_string(page), file});
    std::map<std::string, Box> boxes;
    const std::regex line(R"(Page +\d+ (\w+Box): +(\S+) +(\S+) +(\S+) +(\S+))");
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (std::regex_search(text, m, line))
            boxes[m[1]] = {std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), std::stod(m[5])};
    }
    return boxes;
}

inline Box cropOf(const std::string& file, int page) { return pdfinfoBoxes(file, page)["CropBox"]; }

// A PDF file of pages with the given entries (each with a filled
// rectangle), and a page tree that claims `count` pages.
inline std::string rawPdf(const std::vector<std::string>& pages, int count) {
    std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
    std::string kids;
    for (std::size_t k = 0; k < pages.size(); ++k) {
        const std::string contents = "0 0 1 rg 100 100 200 300 re f";
        kids += std::to_string(3 + 2 * k) + " 0 R ";
        objects.push_back("<< /Type /Page /Parent 2 0 R " + pages[k] + " /Contents " + std::to_string(4 + 2 * k) +
                          " 0 R >>");
        objects.push_back("<< /Length " + std::to_string(contents.size()) + " >>\nstream\n" + contents +
                          "\nendstream");
    }
    objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(count) + " >>";
    return fixtures::rawPdf(objects);
}

class VornCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vorn-cli-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string write(const std::string& name, const TestDocument& layout) const {
        fixtures::writePdf(path(name), layout);
        return path(name);
    }
    std::set<std::string> listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
        return names;
    }

    fs::path dir;
};

}  // namespace
}  // namespace vorn::app
