// vorn view before it serves: --in-place waiting for another run's lock on
// its input, Ctrl-C, SIGTERM and SIGHUP stop it there as they stop it once
// it serves, saying so, and the file is left as the other run has it; an
// input that needs a password says how to give one.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/command_fixtures.h"
#include "tests/pdf/pdf_fixtures.h"
#include "tests/pdf/temp_folder.h"

namespace vorn::app {
namespace {

using fixtures::readFile;

class ViewCommand : public fixtures::TempFolderTest {
protected:
    ViewCommand() : TempFolderTest("vorn-view-command") {}

    // vorn view on the input with these arguments more, its standard error
    // going to the file `err`.
    static pid_t start(const std::string& input, std::vector<std::string> more, const std::string& err) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::vector<std::string> arguments = {VORN_COMMAND, "view", input, "--plug-ins", VORN_PLUG_INS_FOLDER};
        arguments.insert(arguments.end(), more.begin(), more.end());
        pid_t pid = 0;
        EXPECT_EQ(command_fixtures::spawnWithoutVornSettings(pid, arguments, &actions), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
};

// Waits up to `limit` for the process to end; its status as the shell
// gives it (128 + the signal that killed it), or -1 if it did not end.
int waitFor(pid_t pid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

TEST_F(ViewCommand, StopsWhileWaitingForTheLock) {
    const std::string input = path("report.pdf");
    fixtures::writePdf(input, fixtures::TestDocument());
    const std::string bytes = readFile(input);
    // Another run holds the lock throughout.
    const int held = ::open(input.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string err = path("stderr");
        const pid_t pid = start(input, {"--in-place"}, err);
        ASSERT_GT(pid, 0);

        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readFile(err).find("waiting for another run") == std::string::npos &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_NE(readFile(err).find("vorn: waiting for another run to finish with " + input), std::string::npos)
            << readFile(err);
        ::kill(pid, signal);
        const int status = waitFor(pid, std::chrono::seconds(20));
        if (status < 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        EXPECT_EQ(status, 0) << "still waiting after the signal";
        EXPECT_NE(readFile(err).find("\nvorn: stopped\n"), std::string::npos) << readFile(err);
        EXPECT_EQ(readFile(input), bytes);
    }
    ::close(held);
    EXPECT_EQ(files(), (std::vector<std::string>{"report.pdf", "stderr"}));
}

TEST_F(ViewCommand, SaysHowToGiveAPassword) {
    const std::string input = path("secret.pdf");
    fixtures::writePdf(input, fixtures::TestDocument().secured(fixtures::Security::kUserPassword));
    const pid_t pid = start(input, {}, path("stderr"));
    ASSERT_GT(pid, 0);
    EXPECT_EQ(waitFor(pid, std::chrono::seconds(60)), 6);
    EXPECT_EQ(readFile(path("stderr")),
              "vorn: " + input +
                  " needs a password (give it in a file with --password-file FILE, or in the VORN_PASSWORD "
                  "environment variable)\n");
}

}  // namespace
}  // namespace vorn::app
