#pragma once
// A TestHttpServer serving from a thread of its own, for tests that block their thread on a
// client (plain sockets, a child process) while the server must keep answering.

#include "test_http_server.h"

#include <QList>
#include <QThread>

namespace zevi::test {

class TestHttpServerThread {
public:
    // Listens on 127.0.0.1 at a free port; the handler runs on the server's thread.
    explicit TestHttpServerThread(TestHttpServer::Handler handler);
    ~TestHttpServerThread();
    TestHttpServerThread(const TestHttpServerThread &) = delete;
    TestHttpServerThread &operator=(const TestHttpServerThread &) = delete;

    // 0 when it could not listen.
    quint16 port() const { return m_port; }
    // A copy taken on the server's thread.
    QList<TestHttpRequest> requests() const;

private:
    QThread m_thread;
    TestHttpServer *m_server;
    quint16 m_port = 0;
};

}  // namespace zevi::test
