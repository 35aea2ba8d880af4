// What the tests that run the vorn command share: a program started as a
// user starts it from a shell, with the tests' environment less the VORN_
// settings (the plug-ins folder, a password) that would change what the
// command does, so that each test gives the command the settings it means.
#pragma once

#include <spawn.h>

#include <string>
#include <vector>

extern char** environ;

namespace vorn::app::command_fixtures {

// Starts command[0] (a path, or a name looked for on PATH) with the rest
// as its arguments, its files as actions has them, its environment this
// process's less VORN_*, and `more` after. posix_spawnp's answer: 0 when
// started, pid then set.
inline int spawnWithoutVornSettings(pid_t& pid, const std::vector<std::string>& command,
                                    const posix_spawn_file_actions_t* actions,
                                    const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = command;
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("VORN_", 0) != 0) environment.emplace_back(*e);
    environment.insert(environment.end(), more.begin(), more.end());
    std::vector<char*> envp;
    for (std::string& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    return ::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data());
}

}  // namespace vorn::app::command_fixtures
