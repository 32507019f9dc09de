#pragma once
// Plain-socket helpers for tests that talk to real programs on 127.0.0.1. Every wait is bounded.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

namespace zevi::test {

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// True once something accepts connections on 127.0.0.1:port, false after `timeout`.
bool waitForListener(int port, std::chrono::milliseconds timeout);

// Answers every request on 127.0.0.1 with "200 OK" and `body`, then closes the connection.
class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string body);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer &) = delete;
    LoopbackHttpServer &operator=(const LoopbackHttpServer &) = delete;

    // 0 when the socket could not be set up.
    int port() const { return m_port; }
    int requests() const { return m_requests.load(); }

private:
    void serve();

    std::string m_body;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::thread m_thread;
};

// Everything the far side sent until it closed (or the time ran out); nothing when the proxy
// refused the request. The target is 127.0.0.1:targetPort.
std::optional<std::string> httpGetThroughSocks(int proxyPort, int targetPort, std::chrono::milliseconds timeout);
std::optional<std::string> httpGetThroughHttpProxy(int proxyPort, int targetPort, std::chrono::milliseconds timeout);

}  // namespace zevi::test
