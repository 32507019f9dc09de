#pragma once
// Plain-socket helpers for tests that talk to real programs on 127.0.0.1. Every wait is bounded.

#include <chrono>
#include <optional>
#include <string>

namespace zevi::test {

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// True once something accepts connections on 127.0.0.1:port, false after `timeout`.
bool waitForListener(int port, std::chrono::milliseconds timeout);

// Everything the far side sent until it closed (or the time ran out); nothing when the proxy
// refused the request. The target is 127.0.0.1:targetPort.
std::optional<std::string> httpGetThroughSocks(int proxyPort, int targetPort, std::chrono::milliseconds timeout);
std::optional<std::string> httpGetThroughHttpProxy(int proxyPort, int targetPort, std::chrono::milliseconds timeout);

}  // namespace zevi::test
