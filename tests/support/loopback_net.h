#pragma once
// Plain-socket helpers for tests that talk to real programs on 127.0.0.1. Every wait is bounded.

#include <chrono>
#include <optional>
#include <string>

namespace zevi::test {

// A port on 127.0.0.1 that was free a moment ago.
int freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1:port right now.
bool acceptsConnections(int port);

// Everything the far side sent until it closed (or the time ran out); nothing when the proxy
// refused the request. The target is 127.0.0.1:targetPort.
std::optional<std::string> httpGetThroughSocks(int proxyPort, int targetPort, std::chrono::milliseconds timeout);
std::optional<std::string> httpGetThroughHttpProxy(int proxyPort, int targetPort, std::chrono::milliseconds timeout);

}  // namespace zevi::test
