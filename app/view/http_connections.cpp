// The loop that holds vorn view's connections between the client and the
// pool, and the stream a thread of the pool serves one request from.
#include "app/view/http_connections.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include <httplib.h>

namespace vorn::app::view {

using Clock = std::chrono::steady_clock;

struct HttpConnections::Connection {
    enum class Phase {
        Idle,     // between requests: waiting for the first byte of one
        Reading,  // a request begun, not yet whole
        Serving,  // the pool's
        Sending,  // an answer not yet all taken by the client
        Closing,  // the last answer sent: reading what still comes, then closed
    };

    explicit Connection(int socket) : fd(socket) {}
    ~Connection() {
        if (fd >= 0) ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    int fd;
    Phase phase = Phase::Idle;
    Clock::time_point since{};  // when the clock of the phase started
    std::string in;             // read and not yet served
    std::string out;            // an answer not yet sent, from `sent` on
    std::size_t sent = 0;
    std::size_t drained = 0;     // read and dropped while closing
    bool lastAnswer = false;     // the connection ends after the answer being made
    bool broken = false;         // the client is gone
    std::string remoteIp, localIp;
    int remotePort = 0, localPort = 0;
};

thread_local HttpConnections::Connection* HttpConnections::servingOn_ = nullptr;

namespace {

constexpr std::size_t kReadChunk = 16 * 1024;
constexpr std::size_t kMaxDrained = 1024 * 1024;
constexpr std::size_t kAcceptsAtOnce = 64;
// Once stopping, an answer being sent gets this long without progress.
constexpr auto kSendingWhenStopping = std::chrono::milliseconds(1000);

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The body a request's headers announce, in bytes: 0 for none, for one
// given another way than by one Content-Length of digits, or for one over
// maxBody (the server refuses those from their headers alone).
std::size_t announcedBody(std::string_view head, std::size_t maxBody) {
    std::size_t body = 0;
    int lengths = 0;
    std::size_t at = head.find('\n');
    while (at != std::string_view::npos && at + 1 < head.size()) {
        const std::size_t start = at + 1;
        at = head.find('\n', start);
        const std::string_view line = head.substr(start, (at == std::string_view::npos ? head.size() : at) - start);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trimmed(line.substr(0, colon));
        std::string_view value = trimmed(line.substr(colon + 1));
        if (!value.empty() && value.back() == '\r') value = trimmed(value.substr(0, value.size() - 1));
        if (sameLetters(name, "transfer-encoding")) return 0;
        if (!sameLetters(name, "content-length")) continue;
        ++lengths;
        if (value.empty() || value.size() > 12 || value.find_first_not_of("0123456789") != std::string_view::npos)
            return 0;
        body = static_cast<std::size_t>(std::stoull(std::string(value)));
    }
    return lengths == 1 && body <= maxBody ? body : 0;
}

void address(const sockaddr_in& a, std::string& ip, int& port) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    ip = text;
    port = ntohs(a.sin_port);
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
    if (when <= now) return 0;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count() + 1;
    return static_cast<int>(std::min<long long>(wait, 60 * 1000));
}

}  // namespace

// What a thread of the pool reads the request from and writes the answer
// to: the request's bytes are all in the connection already, and what the
// socket does not take at once waits in the connection for the loop.
class HttpConnections::RequestStream final : public httplib::Stream {
public:
    explicit RequestStream(Connection& c) : c_(c) {}

    bool is_readable() const override { return at_ < c_.in.size(); }
    bool is_writable() const override { return !c_.broken; }

    ssize_t read(char* ptr, size_t size) override {
        const std::size_t n = std::min(size, c_.in.size() - at_);
        std::memcpy(ptr, c_.in.data() + at_, n);
        at_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, size_t size) override {
        if (c_.broken) return -1;
        std::size_t done = 0;
        if (c_.sent == c_.out.size()) {
            c_.out.clear();
            c_.sent = 0;
            while (done < size) {
                const ssize_t n = ::send(c_.fd, ptr + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) {
                    done += static_cast<std::size_t>(n);
                } else if (n < 0 && errno == EINTR) {
                    continue;
                } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                    break;
                } else {
                    c_.broken = true;
                    return -1;
                }
            }
        }
        c_.out.append(ptr + done, size - done);
        return static_cast<ssize_t>(size);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.remoteIp;
        port = c_.remotePort;
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        ip = c_.localIp;
        port = c_.localPort;
    }
    socket_t socket() const override { return c_.fd; }

    std::size_t taken() const { return at_; }

private:
    Connection& c_;
    std::size_t at_ = 0;
};

HttpConnections::HttpConnections(Serve serve, ConnectionLimits limits) : serve_(std::move(serve)), limits_(limits) {}

HttpConnections::~HttpConnections() {
    if (pool_) pool_->shutdown();
    held_.clear();
    if (listener_ >= 0) ::close(listener_);
    if (wake_ >= 0) ::close(wake_);
}

bool HttpConnections::bind(int port, std::string& error) {
    std::string where = "127.0.0.1";
    if (port != 0) where += ':' + std::to_string(port);
    const auto fail = [&](int fd, int number) {
        if (fd >= 0) ::close(fd);
        error = "cannot listen on " + where + ": " +
                (number == EADDRINUSE ? std::string("the port is in use") : std::strerror(number));
        return false;
    };
    if (wake_ < 0) {
        wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_ < 0) return fail(-1, errno);
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return fail(fd, errno);
    // SO_REUSEADDR takes a port that an earlier run left waiting to close;
    // one that a server listens on stays refused. (SO_REUSEPORT, which
    // would share it, is not set.)
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, SOMAXCONN) != 0)
        return fail(fd, errno);
    socklen_t length = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) return fail(fd, errno);
    if (listener_ >= 0) ::close(listener_);
    listener_ = fd;
    port_ = ntohs(a.sin_port);
    return true;
}

void HttpConnections::stop() {
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
    }
}

void HttpConnections::closeAfterAnswer() {
    if (servingOn_ != nullptr) servingOn_->lastAnswer = true;
}

void HttpConnections::run() {
    if (listener_ < 0) return;
    pool_ = std::make_unique<httplib::ThreadPool>(limits_.threads);
    std::vector<pollfd> polled;
    std::vector<Held> polledConnections;
    for (;;) {
        takeBack();
        if (stopping_ && listener_ >= 0) {
            // No more connections, nor requests on those there are: those
            // being served are answered, and their answers sent.
            ::close(listener_);
            listener_ = -1;
            std::erase_if(held_, [](const Held& c) { return c->phase != Connection::Phase::Sending; });
        }
        expire();
        if (stopping_ && serving_ == 0 && held_.empty()) break;

        const Clock::time_point now = Clock::now();
        Clock::time_point next = now + std::chrono::seconds(60);
        polled.clear();
        polledConnections.clear();
        polled.push_back({wake_, POLLIN, 0});
        if (listenerPaused_ && now >= pausedUntil_) listenerPaused_ = false;
        const bool listening = listener_ >= 0 && !listenerPaused_;
        if (listening) polled.push_back({listener_, POLLIN, 0});
        if (listenerPaused_) next = std::min(next, pausedUntil_);
        for (const Held& c : held_) {
            const short events = c->phase == Connection::Phase::Sending ? POLLOUT : POLLIN;
            polled.push_back({c->fd, events, 0});
            polledConnections.push_back(c);
            next = std::min(next, deadline(*c));
        }
        const int ready = ::poll(polled.data(), polled.size(), millisecondsUntil(next, now));
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;

        std::size_t at = 0;
        if (polled[at++].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
        }
        if (listening && polled[at++].revents != 0) accept();
        for (std::size_t k = 0; k < polledConnections.size(); ++k) {
            const short revents = polled[at + k].revents;
            if (revents == 0) continue;
            const Held& c = polledConnections[k];
            // Closed meanwhile (made room for a new one).
            if (c->fd < 0) continue;
            if (c->phase == Connection::Phase::Sending) send(c);
            else if (c->phase == Connection::Phase::Closing) drain(c);
            else receive(c);
        }
        std::erase_if(held_, [](const Held& c) { return c->fd < 0; });
    }
    {
        std::lock_guard lock(backMutex_);
        ended_ = true;
    }
    held_.clear();
    pool_->shutdown();
    pool_.reset();
    back_.clear();
}

void HttpConnections::accept() {
    for (std::size_t k = 0; k < kAcceptsAtOnce; ++k) {
        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of sockets: the oldest makes room, or new ones wait a little.
                if (evictOldest()) continue;
                listenerPaused_ = true;
                pausedUntil_ = Clock::now() + std::chrono::milliseconds(100);
            }
            return;
        }
        auto c = std::make_shared<Connection>(fd);
        // All being served: this one is closed.
        if (held_.size() + serving_ >= limits_.connections && !evictOldest()) continue;
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        address(remote, c->remoteIp, c->remotePort);
        sockaddr_in local{};
        length = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
            address(local, c->localIp, c->localPort);
        c->since = Clock::now();
        held_.push_back(std::move(c));
    }
}

// Closes the connection that has waited longest in its phase, for a new
// one: a flood of connections cannot keep the page's own out. False when
// there is none to close.
bool HttpConnections::evictOldest() {
    std::erase_if(held_, [](const Held& c) { return c->fd < 0; });
    const auto oldest = std::min_element(held_.begin(), held_.end(),
                                         [](const Held& a, const Held& b) { return a->since < b->since; });
    if (oldest == held_.end()) return false;
    end(**oldest);
    held_.erase(oldest);
    return true;
}

void HttpConnections::receive(const Held& c) {
    const std::size_t had = c->in.size();
    c->in.resize(had + kReadChunk);
    ssize_t n;
    do {
        n = ::recv(c->fd, c->in.data() + had, kReadChunk, 0);
    } while (n < 0 && errno == EINTR);
    c->in.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        // The client closed (or failed) before a request was whole.
        end(*c);
        return;
    }
    if (c->phase == Connection::Phase::Idle) {
        c->phase = Connection::Phase::Reading;
        c->since = Clock::now();
    }
    serveIfWhole(c);
}

void HttpConnections::serveIfWhole(const Held& c) {
    // Empty lines before a request are allowed, and skipped.
    const std::size_t start = c->in.find_first_not_of("\r\n");
    c->in.erase(0, start == std::string::npos ? c->in.size() : start);
    const std::size_t blank = c->in.find("\r\n\r\n");
    if (blank == std::string::npos) {
        if (c->in.size() > limits_.maxHead) {
            end(*c);
        }
        return;
    }
    const std::size_t head = blank + 4;
    if (head > limits_.maxHead) {
        end(*c);
        return;
    }
    if (c->in.size() < head + announcedBody(std::string_view(c->in).substr(0, head), limits_.maxBody)) return;
    if (stopping_) {
        end(*c);
        return;
    }
    // The pool's until handed back. (No caller holds a reference into held_.)
    c->phase = Connection::Phase::Serving;
    ++serving_;
    Held served = c;
    std::erase(held_, served);
    pool_->enqueue([this, served] { serveOn(served); });
}

void HttpConnections::serveOn(const Held& c) {
    RequestStream stream(*c);
    bool keep = false;
    servingOn_ = c.get();
    try {
        keep = serve_(stream);
    } catch (...) {
        keep = false;
    }
    servingOn_ = nullptr;
    c->in.erase(0, stream.taken());
    if (!keep) c->lastAnswer = true;
    std::lock_guard lock(backMutex_);
    if (ended_) return;  // closed as it goes
    back_.push_back(c);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
}

void HttpConnections::takeBack() {
    std::vector<Held> back;
    {
        std::lock_guard lock(backMutex_);
        back.swap(back_);
    }
    for (Held& c : back) {
        --serving_;
        if (c->broken) continue;
        c->phase = Connection::Phase::Sending;
        c->since = Clock::now();
        held_.push_back(c);
        if (c->sent == c->out.size()) answered(c);
    }
    std::erase_if(held_, [](const Held& c) { return c->fd < 0; });
}

void HttpConnections::send(const Held& c) {
    while (c->sent < c->out.size()) {
        const ssize_t n = ::send(c->fd, c->out.data() + c->sent, c->out.size() - c->sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c->sent += static_cast<std::size_t>(n);
            c->since = Clock::now();
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return;
        } else {
            end(*c);
            return;
        }
    }
    answered(c);
}

// The answer is all sent: the next request, or the end.
void HttpConnections::answered(const Held& c) {
    c->out.clear();
    c->sent = 0;
    c->since = Clock::now();
    if (c->lastAnswer || stopping_) {
        // The client reads the answer before it sees the end: what it still
        // sends is read and dropped, so that the end is not a reset.
        ::shutdown(c->fd, SHUT_WR);
        c->phase = Connection::Phase::Closing;
        c->in.clear();
        if (stopping_) {
            end(*c);
        }
        return;
    }
    c->phase = c->in.empty() ? Connection::Phase::Idle : Connection::Phase::Reading;
    if (!c->in.empty()) serveIfWhole(c);
}

void HttpConnections::drain(const Held& c) {
    char sink[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(c->fd, sink, sizeof sink, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n > 0) c->drained += static_cast<std::size_t>(n);
        if (n <= 0 || c->drained > kMaxDrained) {
            end(*c);
            return;
        }
    }
}

// When the connection has had its phase's time.
Clock::time_point HttpConnections::deadline(const Connection& c) const {
    using Phase = Connection::Phase;
    switch (c.phase) {
        case Phase::Idle: return c.since + limits_.idle;
        case Phase::Reading: return c.since + limits_.wholeRequest;
        case Phase::Sending: return c.since + (stopping_ ? kSendingWhenStopping : limits_.sending);
        case Phase::Closing: return c.since + limits_.lingering;
        case Phase::Serving: break;
    }
    return Clock::time_point::max();
}

// Connections past their phase's time are closed.
void HttpConnections::expire() {
    const Clock::time_point now = Clock::now();
    for (const Held& c : held_)
        if (c->fd >= 0 && now >= deadline(*c)) end(*c);
    std::erase_if(held_, [](const Held& c) { return c->fd < 0; });
}

// Closed here; the loop lets go of it.
void HttpConnections::end(Connection& c) {
    if (c.fd >= 0) ::close(c.fd);
    c.fd = -1;
}

}  // namespace vorn::app::view
