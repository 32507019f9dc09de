/*
 * Hosts a TestHttpServer on its own QThread and reaches it only through blocking queued calls, so
 * listening, copying requests and deletion run on that thread while the caller waits.
 */
#include "test_http_server_thread.h"

namespace zevi::test {

TestHttpServerThread::TestHttpServerThread(TestHttpServer::Handler handler)
    : m_server(new TestHttpServer(std::move(handler)))
{
    m_server->moveToThread(&m_thread);
    m_thread.start();
    // Blocking here makes port() final once the constructor returns.
    QMetaObject::invokeMethod(m_server, [this] {
        if (m_server->listenOnLoopback())
            m_port = m_server->serverPort();
    }, Qt::BlockingQueuedConnection);
}

TestHttpServerThread::~TestHttpServerThread()
{
    // Its sockets belong to that thread, so it is deleted there.
    QMetaObject::invokeMethod(m_server, [this] { delete m_server; }, Qt::BlockingQueuedConnection);
    // Quit follows the delete, because the blocking delete needs the thread's loop running.
    m_thread.quit();
    m_thread.wait();
}

QList<TestHttpRequest> TestHttpServerThread::requests() const
{
    QList<TestHttpRequest> copy;
    QMetaObject::invokeMethod(m_server, [this, &copy] { copy = m_server->requests(); }, Qt::BlockingQueuedConnection);
    return copy;
}

}  // namespace zevi::test
