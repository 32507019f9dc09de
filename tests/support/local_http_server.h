#pragma once

// An HTTP/1.1 server on 127.0.0.1 for tests. It answers every request with a configured response
// (per path, or a default one), closes the connection after it, and records what it received.
// It lives on the test's thread: the test must run the event loop (see wait_until.h) while a
// client waits for it.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

class QTcpSocket;

class LocalHttpServer : public QObject
{
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Response {
        int status = 200;
        QByteArray body;
        Headers headers;  // sent in addition to Content-Length and Connection
        int delayMs = 0;  // wait this long before answering
    };

    struct Request {
        QByteArray method;
        QByteArray target;  // as on the request line, e.g. "/path?query"
        Headers headers;
        QByteArray body;
        // The first header of that name (any letter case); empty when absent.
        QByteArray header(const QByteArray &name) const;
    };

    explicit LocalHttpServer(QObject *parent = nullptr);

    // Starts listening on a port the system chooses; false when that failed.
    bool listen();
    quint16 port() const;
    QString url(const QString &path = QStringLiteral("/")) const;

    void setResponse(const Response &response);                        // any path
    void setResponse(int status, const QByteArray &body);              // any path
    void setResponse(const QByteArray &path, const Response &response);  // path without query

    int requestCount() const { return int(requests_.size()); }
    const QList<Request> &requests() const { return requests_; }
    // Bytes read from clients so far, incomplete requests included.
    qint64 receivedBytes() const { return receivedBytes_; }

private:
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);

    QTcpServer server_;
    Response default_;
    QHash<QByteArray, Response> byPath_;
    QList<Request> requests_;
    qint64 receivedBytes_ = 0;
};
