#include "local_http_server.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace {

constexpr qsizetype kRequestCap = 4 * 1024 * 1024;

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

}  // namespace

QByteArray LocalHttpServer::Request::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

LocalHttpServer::LocalHttpServer(QObject *parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = server_.nextPendingConnection())
            serve(socket);
    });
}

bool LocalHttpServer::listen()
{
    return server_.listen(QHostAddress::LocalHost, 0);
}

quint16 LocalHttpServer::port() const
{
    return server_.serverPort();
}

QString LocalHttpServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(port()).arg(path);
}

void LocalHttpServer::setResponse(const Response &response)
{
    default_ = response;
}

void LocalHttpServer::setResponse(int status, const QByteArray &body)
{
    default_ = Response{status, body, {}, 0};
}

void LocalHttpServer::setResponse(const QByteArray &path, const Response &response)
{
    byPath_.insert(path, response);
}

void LocalHttpServer::serve(QTcpSocket *socket)
{
    socket->setParent(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
        const QByteArray chunk = socket->readAll();
        receivedBytes_ += chunk.size();
        *buffer += chunk;
        const qsizetype headEnd = buffer->indexOf("\r\n\r\n");
        if (headEnd < 0) {
            if (buffer->size() > kRequestCap)
                socket->abort();
            return;
        }
        Request request;
        const QList<QByteArray> lines = buffer->left(headEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon > 0)
                request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
        }
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (length > kRequestCap) {
            socket->abort();
            return;
        }
        if (buffer->size() - headEnd - 4 < length)
            return;  // body still coming
        request.body = buffer->mid(headEnd + 4, length);
        disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
        requests_.append(request);
        answer(socket, request);
    });
}

void LocalHttpServer::answer(QTcpSocket *socket, const Request &request)
{
    const QByteArray path = request.target.split('?').value(0);
    const Response response = byPath_.value(path, default_);
    const auto send = [socket, response, head = request.method == "HEAD"] {
        const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reason(response.status) + "\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        if (!bodyless)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        if (!bodyless && !head)
            out += response.body;
        socket->write(out);
        socket->disconnectFromHost();
    };
    if (response.delayMs > 0)
        QTimer::singleShot(response.delayMs, socket, send);
    else
        send();
}
