// Temporary files beside their place, listed so that a signal removes them,
// and the modes new files get.
#include "pdf/new_files.h"

#include <sys/stat.h>
#include <unistd.h>
#include <climits>
#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <atomic>
#include <vector>

namespace viewer::pdf {

namespace {

// The list, changed only with the handled signals blocked, so that the
// handler never sees it half changed. Never freed: the handler may run
// while the process ends.
std::vector<std::string>& listed() {
    static auto* files = new std::vector<std::string>();
    return *files;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

std::atomic<void (*)()> signalHook{nullptr};

// Blocks the handled signals for the life of the object.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kSignals) sigaddset(&set, signal);
        sigprocmask(SIG_BLOCK, &set, &saved_);
    }
    ~SignalsBlocked() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

void removeAndDie(int signal) {
    if (void (*hook)() = signalHook.load()) hook();
    for (const std::string& file : listed()) ::unlink(file.c_str());
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int createTemporaryBeside(const std::string& path, std::string& temporary) {
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    std::string pattern = "." + name + ".vorn-XXXXXX";
    if (static_cast<long>(pattern.size()) > longest) pattern = ".vorn-XXXXXX";
    std::string candidate = folder + "/" + pattern;
    SignalsBlocked blocked;
    const int fd = ::mkstemp(candidate.data());
    if (fd < 0) return -1;
    listed().push_back(candidate);
    temporary = candidate;
    return fd;
}

void forgetTemporary(const std::string& temporary) {
    SignalsBlocked blocked;
    auto& files = listed();
    files.erase(std::remove(files.begin(), files.end(), temporary), files.end());
}

void removeTemporary(const std::string& temporary) {
    SignalsBlocked blocked;
    ::unlink(temporary.c_str());
    auto& files = listed();
    files.erase(std::remove(files.begin(), files.end(), temporary), files.end());
}

mode_t newFileMode(mode_t source) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return source & 0777 & ~mask;
}

void removeTemporariesOnSignals() {
    static_cast<void>(listed());  // made here, not first in the handler
    struct sigaction action {};
    action.sa_handler = removeAndDie;
    sigemptyset(&action.sa_mask);
    for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kSignals) {
        struct sigaction old {};
        // A signal ignored by whoever started us stays ignored.
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

void runOnSignals(void (*hook)()) { signalHook = hook; }

}  // namespace viewer::pdf
