// The connections of vorn view's web server, kept so that no client can
// hold up the others.
//
// One thread accepts them and reads each request whole, its headers
// within a time limit and the body they announce (up to a limit), before
// a thread of the pool serves it; the answer that thread writes is sent
// from the one thread again, as fast as the client takes it. So a thread
// of the pool never waits on a client, and a connection between requests
// holds none: a flood of slow, idle or oversized connections costs a
// socket each, and the page's own requests still find a thread free.
//
// The listening port is this server's alone: a port that another program
// (or another vorn view) listens on is refused, not shared.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace httplib {
class Stream;
class ThreadPool;
}  // namespace httplib

namespace vorn::app::view {

struct ConnectionLimits {
    std::size_t threads = 12;         // serving requests: a browser's six connections and some to spare
    std::size_t connections = 256;    // open at once; past that, the one waiting longest is closed
    std::size_t maxHead = 32 * 1024;  // a request's line and headers, in bytes
    std::size_t maxBody = 16 * 1024;  // a body waited for; a larger one is not read
    std::chrono::milliseconds wholeRequest{2000};  // from a request's first byte to its last
    std::chrono::milliseconds idle{5000};          // a connection between requests
    std::chrono::milliseconds sending{10000};      // an answer that the client takes none of
    std::chrono::milliseconds lingering{1000};     // reading what a client sends after its last answer
};

class HttpConnections {
public:
    // Answers the one request at the start of the stream, whose bytes are
    // all there; false when the connection ends after that answer.
    using Serve = std::function<bool(httplib::Stream&)>;

    explicit HttpConnections(Serve serve, ConnectionLimits limits = {});
    ~HttpConnections();
    HttpConnections(const HttpConnections&) = delete;
    HttpConnections& operator=(const HttpConnections&) = delete;

    // Listens on 127.0.0.1 at port, or a free port for 0; false with the
    // reason when it cannot (the port in use among them).
    bool bind(int port, std::string& error);
    int port() const { return port_; }

    // Serves until stop(); the requests under way are answered first.
    void run();
    // From any thread, any number of times, also before run().
    void stop();

    // From the code serving a request: the connection ends once this
    // answer is sent, and nothing more that the client sends is served.
    static void closeAfterAnswer();

private:
    struct Connection;
    class RequestStream;
    using Held = std::shared_ptr<Connection>;

    void accept();
    void receive(const Held& c);
    void send(const Held& c);
    void drain(const Held& c);
    // The connection's request, if it has come whole, to the pool.
    void serveIfWhole(const Held& c);
    void answered(const Held& c);
    void takeBack();
    void expire();
    std::chrono::steady_clock::time_point deadline(const Connection& c) const;
    bool evictOldest();
    static void end(Connection& c);
    void serveOn(const Held& c);

    // The connection whose request this thread of the pool is serving.
    static thread_local Connection* servingOn_;

    const Serve serve_;
    const ConnectionLimits limits_;
    int listener_ = -1;
    int wake_ = -1;  // an eventfd: a connection handed back, or stop
    int port_ = 0;
    std::atomic<bool> stopping_{false};

    // The loop's own: the connections it holds (those being served are
    // the pool's until handed back).
    std::vector<Held> held_;
    std::size_t serving_ = 0;
    bool listenerPaused_ = false;
    std::chrono::steady_clock::time_point pausedUntil_{};
    std::unique_ptr<httplib::ThreadPool> pool_;

    std::mutex backMutex_;
    std::vector<Held> back_;  // answered by the pool, for the loop
    bool ended_ = false;      // the loop is gone: what comes back is closed
};

}  // namespace vorn::app::view
