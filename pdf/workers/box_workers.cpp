// The box workers: forked processes that measure pages, and the side of
// the run that hands pages out to them and takes their measures.
//
// Each worker has one socket pair with the run: the run sends positions in
// the list of pages with their page numbers, a few at a time, and the
// worker answers each in order with the page's measure. A worker that
// closes its socket (it died), or that has been on one page past the time
// limit, is killed and reaped; the pages it had are handed out again, but
// for the one it was on, which the document measures itself when it gets
// there. Lost workers are replaced while a budget of forks lasts.
#include "pdf/workers/box_workers.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>

#include "pdf/workers/memory_limit.h"
#include "pdf/save/new_files.h"
#include "pdf/document/pdf_document.h"

namespace vorn::pdf {

namespace {

using Clock = std::chrono::steady_clock;

struct Command {
    std::uint32_t position;
    std::int32_t page;
};

struct Reply {
    std::uint32_t position;
    InkMeasure measure;
};

static_assert(std::is_trivially_copyable_v<InkMeasure>);

// The workers alive, for the signal handler: it kills and reaps them before
// the process ends. Lock-free, so that the handler may read them.
constexpr int kMaxWorkers = 64;
std::atomic<pid_t> liveWorkers[kMaxWorkers];
static_assert(std::atomic<pid_t>::is_always_lock_free);

void endWorkersOnSignal() {
    pid_t ended[kMaxWorkers];
    for (int i = 0; i < kMaxWorkers; ++i) {
        ended[i] = liveWorkers[i].exchange(0);
        if (ended[i] > 0) ::kill(ended[i], SIGKILL);
    }
    for (pid_t pid : ended)
        if (pid > 0) ::waitpid(pid, nullptr, 0);
}

void listWorker(pid_t pid) {
    for (std::atomic<pid_t>& slot : liveWorkers) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
    // No slot: the worker still ends with this process (PR_SET_PDEATHSIG).
}

void unlistWorker(pid_t pid) {
    for (std::atomic<pid_t>& slot : liveWorkers) {
        pid_t listed = pid;
        if (slot.compare_exchange_strong(listed, 0)) return;
    }
}

// Kills and reaps a worker, unless the signal handler did.
void endWorker(pid_t pid) {
    unlistWorker(pid);
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
}

// A descriptor moved above the standard ones, which a process started with
// them closed would otherwise hand out: a worker puts /dev/null there.
int aboveStandard(int fd) {
    if (fd > 2) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

bool sendAll(int socket, const void* data, std::size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::send(socket, bytes, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads exactly size bytes; false at the end of the stream or on an error.
bool receiveAll(int socket, void* data, std::size_t size) {
    char* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = ::recv(socket, bytes, size, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The worker's life, in the forked process: it never returns. It measures
// in its copy of the run's document, which shares what the run has parsed
// (copy-on-write), until what it added passes what its own store would
// hold: then, and from then on, in the file opened afresh in a context of
// its own, opened afresh again past renewBytes. What it adds beyond the
// run's is limited to the context's memory limit.
[[noreturn]] void serve(int socket, pid_t parent, PdfDocument& document, const BoxWorkerSettings& settings) {
    // Ends with the process that made it, even one killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(0);
    // The run decides when a worker ends: the signals a terminal sends the
    // whole process group are for the run, whose handler kills the workers.
    for (int signal : {SIGINT, SIGHUP, SIGQUIT}) std::signal(signal, SIG_IGN);
    for (int signal : {SIGTERM, SIGPIPE}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
        // Nothing of a worker's shows: not even MuPDF's complaint that it
        // could not make a context.
        for (int fd = 0; fd <= 2; ++fd) ::dup2(null, fd);
        if (null > 2) ::close(null);
    }
    try {
        // The limit counts from what the run held.
        const std::size_t limit = settings.context.memoryLimit;
        std::size_t base = limitedBytesInUse();
        // A worker that could not open the file afresh when it must is of
        // no use: the context it would open it in must be there to be made.
        fz_context* probe = fz_new_context(limit ? limitedAllocator(base + limit) : countingAllocator(), nullptr,
                                           settings.context.storeBytes);
        if (!probe) ::_exit(3);
        fz_drop_context(probe);
        PdfDocument* measuring = &document;
        std::unique_ptr<PdfDocument> own;
        OpenError error;
        for (Command command{}; receiveAll(socket, &command, sizeof command);) {
            if (command.page < 0 || command.page >= measuring->pageCount()) ::_exit(4);
            if (settings.beforePage) settings.beforePage(command.page);
            const Reply reply{command.position, measuring->measureInk(command.page)};
            if (!sendAll(socket, &reply, sizeof reply)) break;
            // A MuPDF short of memory may be short for every page after: a
            // worker forked afresh has the limit whole.
            if (reply.measure.outOfMemory) ::_exit(6);
            // In the run's copy, the store is the run's, larger than a
            // worker's: a worker that has added what its own store would
            // hold goes on in a context of its own.
            const std::size_t renew = own ? settings.renewBytes : settings.context.storeBytes;
            if (limitedBytesInUse() - std::min(base, limitedBytesInUse()) > renew) {
                // The run's document stays (dropping it would copy what is
                // shared), but for what its store took since; one opened
                // afresh is dropped.
                if (!own) fz_empty_store(document.mupdf().ctx);
                own.reset();
                ContextSettings fresh = settings.context;
                base = limitedBytesInUse();
                if (limit) fresh.memoryLimit = base + limit;
                own = document.openAgain(fresh, error);
                if (!own) ::_exit(3);
                measuring = own.get();
            }
        }
    } catch (...) {
        ::_exit(5);
    }
    ::_exit(0);
}

}  // namespace

int defaultJobs() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = ::sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 1;
    return std::clamp(cores, 1, 8);
}

BoxWorkers::BoxWorkers(PdfDocument& document, std::vector<int> pages, BoxWorkerSettings settings)
    : document_(document), pages_(std::move(pages)), settings_(std::move(settings)) {
    document_.setInkSource(this);
}

BoxWorkers::~BoxWorkers() {
    document_.setInkSource(nullptr);
    stop();
}

std::vector<pid_t> BoxWorkers::processes() const {
    std::vector<pid_t> pids;
    for (const auto& worker : workers_)
        if (worker->pid > 0) pids.push_back(worker->pid);
    return pids;
}

void BoxWorkers::start(std::size_t from) {
    started_ = true;
    next_ = from;
    const int wanted = std::clamp(settings_.workers, 1, kMaxWorkers);
    const std::size_t chunk = static_cast<std::size_t>(std::max(settings_.chunk, 1));
    const std::size_t left = pages_.size() - std::min(from, pages_.size());
    const int count = static_cast<int>(std::min<std::size_t>(wanted, (left + chunk - 1) / chunk));
    // Replacements for lost workers, as many again as were started.
    forksLeft_ = 2 * count;
    static const bool hooked = (runOnSignals(endWorkersOnSignal), true);
    static_cast<void>(hooked);
    for (int i = 0; i < count; ++i) {
        auto worker = std::make_unique<Worker>();
        if (!fork(*worker)) break;
        workers_.push_back(std::move(worker));
    }
    // Two rounds, so that the pages next in line are spread over all of them.
    for (int round = 0; round < 2; ++round)
        for (auto& worker : workers_) handOut(*worker);
}

bool BoxWorkers::fork(Worker& worker) {
    if (forksLeft_ <= 0) return false;
    --forksLeft_;
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    pair[0] = aboveStandard(pair[0]);
    pair[1] = aboveStandard(pair[1]);
    if (pair[0] < 0 || pair[1] < 0) {
        for (int fd : pair)
            if (fd >= 0) ::close(fd);
        return false;
    }
    // No signal is handled between the fork and the child's own settings,
    // nor before the parent has listed the child.
    sigset_t all, saved;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &saved);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pair[0]);
        for (const auto& other : workers_) ::close(other->socket);
        serve(pair[1], parent, document_, settings_);
    }
    if (pid > 0) listWorker(pid);
    ::sigprocmask(SIG_SETMASK, &saved, nullptr);
    ::close(pair[1]);
    if (pid < 0) {
        ::close(pair[0]);
        return false;
    }
    worker.pid = pid;
    worker.socket = pair[0];
    ++counts_.started;
    return true;
}

void BoxWorkers::handOut(Worker& worker) {
    const std::size_t chunk = static_cast<std::size_t>(std::max(settings_.chunk, 1));
    // A worker gets a chunk when it has half its pages left or less: it
    // has the next ones to go on with while its answers are read.
    if (worker.pid < 0 || worker.assigned.size() > chunk) return;
    const std::size_t window =
        std::max<std::size_t>(static_cast<std::size_t>(std::max(settings_.window, 0)), 2 * chunk * workers_.size());
    const std::size_t limit = std::min(pages_.size(), cursor_ + window);
    Command commands[64];
    std::size_t count = 0;
    while (count < std::min<std::size_t>(chunk, 64)) {
        std::size_t position;
        if (!again_.empty()) {
            position = *again_.begin();
            again_.erase(again_.begin());
        } else if (next_ < limit) {
            position = next_++;
        } else {
            break;
        }
        commands[count++] = {static_cast<std::uint32_t>(position), pages_[position]};
    }
    if (count == 0) return;
    if (worker.assigned.empty()) worker.busySince = Clock::now();
    for (std::size_t i = 0; i < count; ++i) {
        worker.assigned.push_back(commands[i].position);
        owners_[commands[i].position] = &worker;
    }
    if (!sendAll(worker.socket, commands, count * sizeof(Command))) lose(worker);
}

bool BoxWorkers::receive(Worker& worker) {
    char buffer[16 * sizeof(Reply)];
    const ssize_t n = ::recv(worker.socket, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) {
        lose(worker);
        return false;
    }
    worker.received.append(buffer, static_cast<std::size_t>(n));
    std::size_t used = 0;
    for (; worker.received.size() - used >= sizeof(Reply); used += sizeof(Reply)) {
        Reply reply;
        std::memcpy(&reply, worker.received.data() + used, sizeof reply);
        // Answers come in the order the pages went out.
        if (worker.assigned.empty() || worker.assigned.front() != reply.position) {
            lose(worker);
            return false;
        }
        worker.assigned.erase(worker.assigned.begin());
        owners_.erase(reply.position);
        reply.measure.message[sizeof reply.measure.message - 1] = '\0';
        if (reply.position >= cursor_) measured_[reply.position] = reply.measure;
        worker.busySince = Clock::now();
    }
    worker.received.erase(0, used);
    handOut(worker);
    return true;
}

// A worker that died, hung or broke the protocol: killed and reaped. Its
// pages go to others, but for the first, the one it was on, which only the
// document measures: a page that kills a worker kills no other.
void BoxWorkers::lose(Worker& worker) {
    if (worker.pid < 0) return;
    endWorker(worker.pid);
    ::close(worker.socket);
    worker.pid = -1;
    worker.socket = -1;
    ++counts_.lost;
    for (std::size_t i = 0; i < worker.assigned.size(); ++i) {
        owners_.erase(worker.assigned[i]);
        if (i > 0) again_.insert(worker.assigned[i]);
    }
    worker.assigned.clear();
    worker.received.clear();
    if (fork(worker)) handOut(worker);
}

void BoxWorkers::pump(int timeoutMs) {
    std::vector<pollfd> polled;
    std::vector<Worker*> polledWorkers;
    for (const auto& worker : workers_) {
        if (worker->pid < 0) continue;
        polled.push_back({worker->socket, POLLIN, 0});
        polledWorkers.push_back(worker.get());
    }
    if (polled.empty()) return;
    int ready;
    do ready = ::poll(polled.data(), polled.size(), timeoutMs);
    while (ready < 0 && errno == EINTR);
    for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i)
        if (polled[i].revents != 0) receive(*polledWorkers[i]);
}

bool BoxWorkers::take(int page, InkMeasure& measure) {
    // Called from a host operation: nothing may be thrown back through it.
    try {
        return find(page, measure);
    } catch (...) {
        return false;
    }
}

bool BoxWorkers::find(int page, InkMeasure& measure) {
    // Where the page is in the list: at the page last asked for or after it.
    std::size_t position = cursor_;
    while (position < pages_.size() && pages_[position] != page) ++position;
    if (position == pages_.size()) {
        ++counts_.measuredHere;
        return false;
    }
    cursor_ = position;
    if (!started_) {
        start(position + 1);
        ++counts_.measuredHere;
        return false;
    }
    measured_.erase(measured_.begin(), measured_.lower_bound(position));
    again_.erase(again_.begin(), again_.lower_bound(position));
    // The window moved: workers that had run out get more.
    for (auto& worker : workers_) handOut(*worker);
    pump(0);
    for (;;) {
        if (const auto found = measured_.find(position); found != measured_.end()) {
            // A failure is measured again here, for the document's own message.
            const bool ran = found->second.ran;
            if (ran) measure = found->second;
            measured_.erase(found);
            ++(ran ? counts_.measuredThere : counts_.measuredHere);
            return ran;
        }
        const auto owner = owners_.find(position);
        if (owner == owners_.end()) {
            // Not handed out (or handed back): measured here, and not
            // handed out from now on.
            again_.erase(position);
            next_ = std::max(next_, position + 1);
            ++counts_.measuredHere;
            return false;
        }
        Worker& worker = *owner->second;
        const auto waited = Clock::now() - worker.busySince;
        if (waited >= settings_.pageTimeLimit) {
            lose(worker);
            continue;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(settings_.pageTimeLimit - waited);
        pump(static_cast<int>(std::clamp<long long>(left.count() + 1, 1, 1000)));
    }
}

void BoxWorkers::stop() {
    for (const auto& worker : workers_) {
        if (worker->pid < 0) continue;
        endWorker(worker->pid);
        ::close(worker->socket);
        worker->pid = -1;
        worker->socket = -1;
    }
    owners_.clear();
}

}  // namespace vorn::pdf
