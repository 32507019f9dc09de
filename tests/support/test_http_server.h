#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests, plain or over TLS, answering each request
// with whatever the test's handler returns. One request per connection.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <optional>
#include <utility>

namespace zevi::test {

using TestHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct TestHttpRequest {
    QByteArray method;
    QByteArray target;  // as on the request line: a path, or an absolute URL through a proxy
    TestHeaders headers;
    QByteArray body;

    std::optional<QByteArray> header(QByteArrayView name) const;  // case-insensitive
};

struct TestHttpReply {
    enum class Behaviour {
        answer,
        neverAnswer,   // read the request, then stay silent with the connection open
        hangUp,        // read the request, then close without a byte
    };

    int status = 200;
    TestHeaders headers;
    QByteArray body;
    Behaviour behaviour = Behaviour::answer;
    bool contentLength = true;  // false: the body ends when the connection closes
    int pieces = 1;             // the body is sent in this many parts...
    int pieceDelayMs = 0;       // ...with this pause before each part
};

class TestHttpServer : public QTcpServer {
public:
    using Handler = std::function<TestHttpReply(const TestHttpRequest &)>;

    explicit TestHttpServer(Handler handler, QObject *parent = nullptr);

    // Serve HTTPS with this certificate (PEM, leaf first) and private key (PEM).
    bool useTls(const QString &certificatePath, const QString &keyPath);
    // Listens on 127.0.0.1 at a free port.
    bool listenOnLoopback();
    // "http(s)://host:port"; the host only names the server, the connection is the test's affair.
    QString baseUrl(const QString &host = QStringLiteral("127.0.0.1")) const;

    const QList<TestHttpRequest> &requests() const { return m_requests; }
    // Bytes read from clients so far, incomplete requests included.
    qint64 receivedBytes() const { return m_receivedBytes; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void serve(class QTcpSocket *socket, QByteArray *buffer);
    void reply(QTcpSocket *socket, const TestHttpReply &reply);

    Handler m_handler;
    QList<TestHttpRequest> m_requests;
    qint64 m_receivedBytes = 0;
    QByteArray m_certificates;
    QByteArray m_key;
};

}  // namespace zevi::test
