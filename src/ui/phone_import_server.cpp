#include "ui/phone_import_server.h"

#include "core/common/text.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zevi {
namespace {

constexpr int kLingerMs = 500;

const QString kNoNetwork = QStringLiteral("Устройство не подключено к локальной сети");

PhoneImportServer::InterfaceSource &defaultInterfaceSource()
{
    static PhoneImportServer::InterfaceSource source;
    return source;
}

// One head and body style for both pages; the page never shows anything the phone sent.
QByteArray page(const QByteArray &content)
{
    return QByteArrayLiteral(
               "<!DOCTYPE html>\n"
               "<html lang=\"ru\">\n"
               "<head>\n"
               "<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<title>zevi</title>\n"
               "<style>\n"
               "body{margin:0;padding:32px 20px;background:#0B0B0C;color:#F4F3F0;"
               "font-family:system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;font-size:16px}\n"
               "p{color:#8F8D88}\n"
               "textarea{display:block;box-sizing:border-box;width:100%;height:120px;margin:0;"
               "background:#141416;border:1px solid #242427;border-radius:16px;color:#F4F3F0;"
               "padding:16px;font-family:monospace;font-size:14px}\n"
               "button{display:block;width:100%;height:56px;margin-top:12px;border:none;"
               "border-radius:16px;background:#C9A876;color:#14110B;font-size:16px;font-weight:500}\n"
               "</style>\n"
               "</head>\n"
               "<body>\n")
        + content + QByteArrayLiteral("</body>\n</html>\n");
}

QByteArray formPage(const QString &token)
{
    return page(QByteArrayLiteral("<h1>zevi</h1>\n"
                                  "<p>Вставьте ссылку на подписку. Она появится на устройстве.</p>\n"
                                  "<form method=\"post\" action=\"/")
                + token.toLatin1()
                + QByteArrayLiteral("\" accept-charset=\"utf-8\">\n"
                                    "<textarea name=\"link\" autofocus></textarea>\n"
                                    "<button type=\"submit\">Отправить</button>\n"
                                    "</form>\n"));
}

QByteArray confirmationPage()
{
    return page(QByteArrayLiteral("<h1>Готово</h1>\n<p>Ссылка отправлена. Эту страницу можно закрыть.</p>\n"));
}

// The comparison takes as long whatever the guess, so the token cannot be found a digit at a time.
bool sameInConstantTime(const QByteArray &given, const QByteArray &expected)
{
    unsigned difference = given.size() == expected.size() ? 0u : 1u;
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return difference == 0;
}

QString formField(const QByteArray &body, const QByteArray &name)
{
    const auto decode = [](QByteArray text) {
        text.replace('+', ' ');
        return QByteArray::fromPercentEncoding(text);
    };
    for (const QByteArray &pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        const QByteArray key = decode(eq < 0 ? pair : pair.left(eq));
        if (key == name)
            return QString::fromUtf8(eq < 0 ? QByteArray() : decode(pair.mid(eq + 1)));
    }
    return {};
}

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

struct Head {
    QByteArray method;
    QByteArray target;
    qint64 contentLength = 0;
    bool chunked = false;
    bool valid = false;
};

Head parseHead(const QByteArray &head)
{
    Head result;
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
        return result;
    result.method = requestLine[0];
    result.target = requestLine[1];
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length") {
            bool ok = false;
            result.contentLength = value.toLongLong(&ok);
            if (!ok || result.contentLength < 0)
                return result;
        } else if (name == "transfer-encoding") {
            result.chunked = true;
        }
    }
    result.valid = true;
    return result;
}

}  // namespace

struct PhoneImportServer::Pending {
    QByteArray buffer;
    qsizetype bodyStart = -1;
    Head head;
};

PhoneImportServer::PhoneImportServer(QObject *parent) : QObject(parent), m_interfaces(defaultInterfaceSource()) {}

PhoneImportServer::~PhoneImportServer()
{
    // Nobody should hear from a server that is going away.
    blockSignals(true);
    stop();
}

std::optional<QString> PhoneImportServer::_localIp(const QList<NetworkInterfaceEntry> &interfaces)
{
    // Whole private ranges only: "172.160.0.1" is a public address.
    static const QRegularExpression privateRange(QStringLiteral(R"(^(192\.168\.|10\.|172\.(1[6-9]|2\d|3[01])\.))"));
    for (const NetworkInterfaceEntry &entry : interfaces) {
        if (entry.name.startsWith(u"tun") || entry.name.startsWith(u"utun") || entry.name.startsWith(u"zevi"))
            continue;
        for (const QHostAddress &address : entry.addresses) {
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback() || address.isLinkLocal())
                continue;
            const QString text = address.toString();
            if (privateRange.match(text).hasMatch() && !text.startsWith(u"10.10.14."))
                return text;
        }
    }
    return std::nullopt;
}

QList<NetworkInterfaceEntry> PhoneImportServer::systemInterfaces()
{
    QList<NetworkInterfaceEntry> result;
    const auto all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : all) {
        NetworkInterfaceEntry entry{interface.name(), {}};
        const auto entries = interface.addressEntries();
        for (const QNetworkAddressEntry &address : entries)
            entry.addresses.append(address.ip());
        result.append(entry);
    }
    return result;
}

void PhoneImportServer::setDefaultInterfaceSource(InterfaceSource source)
{
    defaultInterfaceSource() = std::move(source);
}

QString PhoneImportServer::makeToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

PhoneResponse PhoneImportServer::_handle(const PhoneRequest &request, const QString &token)
{
    const qsizetype query = request.target.indexOf('?');
    const QByteArray path = query < 0 ? request.target : request.target.left(query);
    if (token.isEmpty() || !sameInConstantTime(path, '/' + token.toLatin1()))
        return {404, {}, {}};
    if (request.method != "POST")
        return {200, formPage(token), {}};
    return {200, confirmationPage(), trimText(formField(request.body, "link"))};
}

quint16 PhoneImportServer::port() const
{
    return m_listener && m_listener->isListening() ? m_listener->serverPort() : 0;
}

void PhoneImportServer::_start()
{
    stop();
    const auto ip = _localIp(m_interfaces ? m_interfaces() : systemInterfaces());
    if (!ip) {
        setState({}, kNoNetwork);
        return;
    }
    m_token = makeToken();
    m_busy = false;
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(QHostAddress::AnyIPv4, 0)) {
        qWarning("zevi: phone import cannot listen: %s", qPrintable(m_listener->errorString()));
        stop();
        setState({}, kNoNetwork);
        return;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &PhoneImportServer::acceptConnections);
    setState(QStringLiteral("http://%1:%2/%3").arg(*ip).arg(m_listener->serverPort()).arg(m_token), {});
}

void PhoneImportServer::stop()
{
    m_pending.clear();
    if (m_listener) {
        m_listener->close();
        // Sockets are the listener's children: deleting it drops every connection at once.
        const auto sockets = m_listener->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->abort();
        delete m_listener;
        m_listener = nullptr;
    }
    m_token.clear();
    if (!m_address.isEmpty())
        setState({}, m_error);
}

void PhoneImportServer::finishImport()
{
    if (!m_busy)
        return;
    m_busy = false;
    emit stateChanged();
}

void PhoneImportServer::setState(const QString &address, const QString &error)
{
    if (address == m_address && error == m_error)
        return;
    m_address = address;
    m_error = error;
    emit stateChanged();
}

void PhoneImportServer::acceptConnections()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Whatever happens, a connection lives no longer than one request may take.
        QTimer::singleShot(m_requestTimeoutMs, socket, [this, socket] {
            m_pending.remove(socket);
            socket->abort();
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        if (m_pending.size() >= m_maxConnections) {
            respond(socket, 503, {}, false);
            continue;
        }
        m_pending.insert(socket, Pending{});
        connect(socket, &QObject::destroyed, this, [this, socket] { m_pending.remove(socket); });
    }
}

void PhoneImportServer::readFrom(QTcpSocket *socket)
{
    const auto it = m_pending.find(socket);
    if (it == m_pending.end()) {
        socket->readAll();
        return;
    }
    Pending &pending = *it;
    // Never hold more than the largest acceptable request plus one byte.
    const qsizetype room = kMaxHeaderBytes + kMaxBodyBytes + 1 - pending.buffer.size();
    pending.buffer += socket->read(std::max<qsizetype>(room, 0));

    if (pending.bodyStart < 0) {
        const qsizetype end = pending.buffer.indexOf("\r\n\r\n");
        if (end < 0 ? pending.buffer.size() > kMaxHeaderBytes : end + 4 > kMaxHeaderBytes) {
            respond(socket, 431, {}, false);
            return;
        }
        if (end < 0)
            return;
        pending.head = parseHead(pending.buffer.left(end));
        pending.bodyStart = end + 4;
        if (!pending.head.valid) {
            respond(socket, 400, {}, false);
            return;
        }
        if (pending.head.method != "GET" && pending.head.method != "POST") {
            respond(socket, 405, {}, false);
            return;
        }
        if (pending.head.chunked) {
            respond(socket, 501, {}, false);
            return;
        }
        if (pending.head.contentLength > kMaxBodyBytes) {
            respond(socket, 413, {}, false);
            return;
        }
    }
    if (pending.buffer.size() - pending.bodyStart < pending.head.contentLength)
        return;

    const PhoneRequest request{pending.head.method, pending.head.target,
                               pending.buffer.mid(pending.bodyStart, pending.head.contentLength)};
    const PhoneResponse response = _handle(request, m_token);
    respond(socket, response.status, response.body, true);
    // One import at a time: a second link while the first is being imported is not taken, though
    // its phone sees the same confirmation.
    if (response.link.isEmpty() || m_busy)
        return;
    m_busy = true;
    emit stateChanged();
    QMetaObject::invokeMethod(this, [this, link = response.link] { emit linkReceived(link); }, Qt::QueuedConnection);
}

void PhoneImportServer::respond(QTcpSocket *socket, int status, const QByteArray &body, bool wholeRequestRead)
{
    m_pending.remove(socket);
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason(status) + "\r\n";
    head += "Content-Type: text/html; charset=utf-8\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Cache-Control: no-store\r\n";
    // The address carries the token: no other site may learn it or frame the page.
    head += "Referrer-Policy: no-referrer\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    head += "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; "
            "frame-ancestors 'none'\r\n";
    if (status == 405)
        head += "Allow: GET, POST\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(head + body);
    socket->flush();
    if (wholeRequestRead) {
        socket->disconnectFromHost();
        return;
    }
    // Closing on unread bytes would reset the connection and could wipe the answer before the
    // client reads it: the rest of the request is read and thrown away for a moment first.
    QTimer::singleShot(kLingerMs, socket, [socket] { socket->disconnectFromHost(); });
}

}  // namespace zevi
