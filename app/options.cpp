// Where the plug-in module and the document's password come from.
#include "app/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>

#include "app/messages.h"

namespace vorn::app {

namespace {

constexpr const char* kModuleFileName = "vorn.api";

// A path straight under the root gives an empty folder, not ".", so the callers' appended
// "/plug_ins" still makes an absolute path.
std::string executableFolder() {
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length. The
    // link names the running executable itself, whatever the current folder or the name it was
    // started by.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return ".";
    std::string exe(path, static_cast<std::size_t>(length));
    const std::size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "." : exe.substr(0, slash);
}

}  // namespace

std::vector<std::string> defaultPlugInsFolders() {
    const std::string here = executableFolder();
    return {here + "/plug_ins", here + "/../lib/vorn/plug_ins"};
}

// A folder from the caller or the environment is taken as it stands, without a look at whether the
// module is there. Only the default folders are probed.
std::string plugInModulePath(const std::optional<std::string>& plugInsFolder) {
    if (plugInsFolder) return *plugInsFolder + "/" + kModuleFileName;
    // A variable set to nothing counts as not set.
    if (const char* named = std::getenv("VORN_PLUG_INS"); named != nullptr && *named != '\0')
        return std::string(named) + "/" + kModuleFileName;
    std::string module;
    for (const std::string& folder : defaultPlugInsFolders()) {
        module = folder + "/" + kModuleFileName;
        if (::access(module.c_str(), F_OK) == 0) break;
    }
    // When no default folder has the module, this is the last path tried, so the result is never
    // empty.
    return module;
}

// An empty optional means either that no password was given or that the file could not be read;
// only the second writes status.
std::optional<std::string> readPassword(const std::optional<std::string>& passwordFile, Messages& messages,
                                        ExitStatus& status) {
    if (!passwordFile) {
        if (const char* fromEnvironment = std::getenv("VORN_PASSWORD")) return std::string(fromEnvironment);
        return std::nullopt;
    }
    std::string password;
    if (*passwordFile == "-") {
        // Read once: every file of a run (and its processes) gets it.
        static std::optional<std::string> fromStandardInput;
        // The line is kept even when it is empty or input has ended, so a later call does not read
        // again.
        if (!fromStandardInput) {
            std::getline(std::cin, password);
            fromStandardInput = password;
        }
        password = *fromStandardInput;
    } else {
        // A folder would read as an empty password. Pipes are fine:
        // --password-file <(a command that prints it).
        std::string problem;
        struct stat st {};
        std::ifstream file;
        if (::stat(passwordFile->c_str(), &st) != 0) {
            problem = std::strerror(errno);
        } else if (S_ISDIR(st.st_mode)) {
            problem = "it is a directory";
        } else {
            file.open(*passwordFile);
            if (!file.is_open()) problem = std::strerror(errno);
        }
        if (!problem.empty()) {
            messages.say("cannot read the password file " + *passwordFile + ": " + problem);
            status = kUsage;
            return std::nullopt;
        }
        std::getline(file, password);
    }
    // getline drops only the newline, so a line ending in CR LF would leave "\r" as part of the
    // password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    return password;
}

}  // namespace vorn::app
