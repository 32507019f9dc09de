#include "test_http_server.h"

#include <QFile>
#include <QHostAddress>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace zevi::test {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 502: return "Bad Gateway";
    default: return "Status";
    }
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

std::optional<QByteArray> TestHttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

TestHttpServer::TestHttpServer(Handler handler, QObject *parent) : QTcpServer(parent), m_handler(std::move(handler))
{
}

bool TestHttpServer::useTls(const QString &certificatePath, const QString &keyPath)
{
    m_certificates = readAll(certificatePath);
    m_key = readAll(keyPath);
    return !QSslCertificate::fromData(m_certificates).isEmpty() && !m_key.isEmpty();
}

bool TestHttpServer::listenOnLoopback()
{
    return listen(QHostAddress::LocalHost, 0);
}

QString TestHttpServer::baseUrl(const QString &host) const
{
    return QStringLiteral("%1://%2:%3").arg(m_key.isEmpty() ? "http" : "https", host).arg(serverPort());
}

void TestHttpServer::incomingConnection(qintptr socketDescriptor)
{
    QTcpSocket *socket = nullptr;
    if (m_key.isEmpty()) {
        socket = new QTcpSocket(this);
        socket->setSocketDescriptor(socketDescriptor);
    } else {
        auto *tls = new QSslSocket(this);
        tls->setSocketDescriptor(socketDescriptor);
        const QList<QSslCertificate> chain = QSslCertificate::fromData(m_certificates);
        tls->setLocalCertificateChain(chain);
        QSslKey key(m_key, QSsl::Ec);
        if (key.isNull())
            key = QSslKey(m_key, QSsl::Rsa);
        tls->setPrivateKey(key);
        tls->startServerEncryption();
        socket = tls;
    }
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] { serve(socket, buffer.get()); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
}

void TestHttpServer::serve(QTcpSocket *socket, QByteArray *buffer)
{
    const QByteArray received = socket->readAll();
    m_receivedBytes += received.size();
    buffer->append(received);
    const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
    if (headerEnd < 0 || socket->property("served").toBool())
        return;

    TestHttpRequest request;
    const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    qsizetype length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        if (request.headers.last().first.compare("content-length", Qt::CaseInsensitive) == 0)
            length = request.headers.last().second.toLongLong();
    }
    if (buffer->size() < headerEnd + 4 + length)
        return;
    request.body = buffer->mid(headerEnd + 4, length);
    socket->setProperty("served", true);

    m_requests.append(request);
    reply(socket, m_handler(request));
}

void TestHttpServer::reply(QTcpSocket *socket, const TestHttpReply &reply)
{
    switch (reply.behaviour) {
    case TestHttpReply::Behaviour::neverAnswer:
        return;
    case TestHttpReply::Behaviour::hangUp:
        socket->abort();
        socket->deleteLater();
        return;
    case TestHttpReply::Behaviour::answer:
        break;
    }

    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    for (const auto &[name, value] : reply.headers)
        head += name + ": " + value + "\r\n";
    if (reply.contentLength)
        head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head);

    const int pieces = std::max(1, reply.pieces);
    const qsizetype pieceSize = (reply.body.size() + pieces - 1) / pieces;
    for (int i = 0; i < pieces; ++i) {
        const QByteArray piece = reply.body.mid(i * pieceSize, pieceSize);
        const bool last = i == pieces - 1;
        QTimer::singleShot(reply.pieceDelayMs * (i + 1), socket, [socket, piece, last] {
            socket->write(piece);
            if (last)
                socket->disconnectFromHost();
        });
    }
}

}  // namespace zevi::test
