// Temporary files beside their place, listed so that a signal removes them,
// and the modes new files get.
#include "pdf/save/new_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <vector>

namespace vorn::pdf {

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

// The temporary name for a file at path, with "XXXXXX" to be filled in.
std::string temporaryPattern(const std::string& path) {
    const std::string folder = folderOf(path);
    const std::size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    long longest = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest <= 0) longest = NAME_MAX;
    std::string pattern = "." + name + ".vorn-XXXXXX";
    if (static_cast<long>(pattern.size()) > longest) pattern = ".vorn-XXXXXX";
    return folder + "/" + pattern;
}

// Fills the trailing XXXXXX of a pattern with random letters and digits.
void fillPattern(std::string& name) {
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned counter = 0;
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits))
        bits = (static_cast<std::uint64_t>(::getpid()) << 32) ^ static_cast<std::uint64_t>(::time(nullptr)) ^
               (++counter * 0x9E3779B97F4A7C15u);
    for (std::size_t i = name.size() - 6; i < name.size(); ++i, bits /= sizeof kLetters - 1)
        name[i] = kLetters[bits % (sizeof kLetters - 1)];
}

// Links an unnamed file under a new temporary name beside path and lists it.
bool linkUnder(int fd, const std::string& path, std::string& temporary) {
    const std::string pattern = temporaryPattern(path);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string candidate = pattern;
        fillPattern(candidate);
        SignalsBlocked blocked;
        int linked = ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(), AT_SYMLINK_FOLLOW);
        if (linked != 0 && errno == ENOENT && ::access("/proc/self/fd", F_OK) != 0)
            linked = ::linkat(fd, "", AT_FDCWD, candidate.c_str(), AT_EMPTY_PATH);  // no /proc
        if (linked == 0) {
            listed().push_back(candidate);
            temporary = candidate;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

WriteFaults& writeFaults() {
    static WriteFaults faults;
    return faults;
}

int flushFile(int fd) { return writeFaults().flush ? writeFaults().flush(fd) : ::fsync(fd); }

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int createTemporaryBeside(const std::string& path, std::string& temporary) {
    std::string candidate = temporaryPattern(path);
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

bool createNewFileBeside(const std::string& path, NewFile& file) {
    file = {};
    if (!writeFaults().noUnnamedFiles) {
        file.fd = ::open(folderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (file.fd >= 0) return true;
        // Refused (by the file system, or an older kernel): a named file.
    }
    file.fd = createTemporaryBeside(path, file.temporary);
    return file.fd >= 0;
}

bool putInPlace(NewFile& file, const std::string& path) {
    if (file.temporary.empty() && !linkUnder(file.fd, path, file.temporary)) return false;
    const int fd = file.fd;
    file.fd = -1;
    if (::close(fd) != 0 || ::rename(file.temporary.c_str(), path.c_str()) != 0) return false;
    forgetTemporary(file.temporary);
    file.temporary.clear();
    return true;
}

void discardNewFile(NewFile& file) {
    if (file.fd >= 0) ::close(file.fd);
    if (!file.temporary.empty()) removeTemporary(file.temporary);
    file = {};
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

}  // namespace vorn::pdf
