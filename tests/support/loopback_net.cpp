#include "loopback_net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace zevi::test {

namespace {

using Clock = std::chrono::steady_clock;

sockaddr_in loopback(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class Socket {
public:
    Socket() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Waits until the socket is readable or the deadline passes.
bool waitReadable(int fd, Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return false;
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, int(left)) > 0;
}

bool sendAll(int fd, const std::string &data)
{
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

bool receiveExactly(int fd, size_t count, std::string &out, Clock::time_point deadline)
{
    out.clear();
    char buffer[256];
    while (out.size() < count) {
        if (!waitReadable(fd, deadline))
            return false;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, count - out.size()), 0);
        if (n <= 0)
            return false;
        out.append(buffer, size_t(n));
    }
    return true;
}

std::string receiveUntilClosed(int fd, Clock::time_point deadline)
{
    std::string out;
    char buffer[4096];
    while (waitReadable(fd, deadline)) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        out.append(buffer, size_t(n));
    }
    return out;
}

bool connectTo(const Socket &socket, int port)
{
    const sockaddr_in address = loopback(port);
    return socket.fd() >= 0 && ::connect(socket.fd(), reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

std::string plainRequest(int targetPort, bool absoluteForm)
{
    const std::string host = "127.0.0.1:" + std::to_string(targetPort);
    const std::string target = absoluteForm ? "http://" + host + "/" : std::string("/");
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

int freeLoopbackPort()
{
    Socket socket;
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (::bind(socket.fd(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(socket.fd(), reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool acceptsConnections(int port)
{
    Socket socket;
    return connectTo(socket, port);
}

std::optional<std::string> httpGetThroughSocks(int proxyPort, int targetPort, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    Socket socket;
    if (!connectTo(socket, proxyPort))
        return std::nullopt;
    std::string reply;
    // SOCKS5 without authentication, CONNECT to an IPv4 address.
    if (!sendAll(socket.fd(), std::string("\x05\x01\x00", 3)) || !receiveExactly(socket.fd(), 2, reply, deadline)
        || reply != std::string("\x05\x00", 2))
        return std::nullopt;
    std::string request("\x05\x01\x00\x01\x7f\x00\x00\x01", 8);
    request.push_back(char((targetPort >> 8) & 0xff));
    request.push_back(char(targetPort & 0xff));
    if (!sendAll(socket.fd(), request) || !receiveExactly(socket.fd(), 10, reply, deadline) || reply[1] != 0)
        return std::nullopt;
    if (!sendAll(socket.fd(), plainRequest(targetPort, false)))
        return std::nullopt;
    return receiveUntilClosed(socket.fd(), deadline);
}

std::optional<std::string> httpGetThroughHttpProxy(int proxyPort, int targetPort, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    Socket socket;
    if (!connectTo(socket, proxyPort) || !sendAll(socket.fd(), plainRequest(targetPort, true)))
        return std::nullopt;
    return receiveUntilClosed(socket.fd(), deadline);
}

}  // namespace zevi::test
