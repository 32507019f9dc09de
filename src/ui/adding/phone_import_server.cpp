#include "ui/adding/phone_import_server.h"

#include "core/common/http_request.h"
#include "core/common/text.h"
#include "features/subscription/domain/import_preview.h"

#include <QNetworkInterface>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace zevi {
namespace {

constexpr int kLingerMs = 500;
// Form loads remembered at once; a phone reloading the page is always the newest.
constexpr int kMaxRememberedLoads = 16;

const QString kNoNetwork = QStringLiteral("Устройство не подключено к локальной сети");

PhoneImportServer::InterfaceSource &defaultInterfaceSource()
{
    static PhoneImportServer::InterfaceSource source;
    return source;
}

QHostAddress &defaultListenAddress()
{
    static QHostAddress address;
    return address;
}

// One head and body style for every page; no page shows anything the phone sent.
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
    // The sentence above the field is its label: a screen reader names the field by it, and a
    // tap on it focuses the field.
    return page(QByteArrayLiteral("<h1>zevi</h1>\n"
                                  "<p><label for=\"link\">Вставьте ссылку на подписку. Она появится на устройстве.</label></p>\n"
                                  "<form method=\"post\" action=\"/")
                + token.toLatin1()
                + QByteArrayLiteral("\" accept-charset=\"utf-8\">\n"
                                    "<textarea id=\"link\" name=\"link\" autofocus></textarea>\n"
                                    "<button type=\"submit\">Отправить</button>\n"
                                    "</form>\n"));
}

QByteArray confirmationPage()
{
    return page(QByteArrayLiteral("<h1>Готово</h1>\n"
                                  "<p>Ссылка получена и ждёт подтверждения на компьютере. Эту страницу можно закрыть.</p>\n"));
}

// Every refusal a phone can meet reads as a page of the same look, never as a blank screen.
QByteArray refusalPage(const char *heading, const char *text)
{
    return page(QByteArrayLiteral("<h1>") + heading + QByteArrayLiteral("</h1>\n<p>") + text
                + QByteArrayLiteral("</p>\n"));
}

QByteArray unreadablePage()
{
    return refusalPage("Не получилось", "Запрос с телефона не удалось прочитать. Вернитесь назад и отправьте ссылку ещё раз.");
}

QByteArray refusalFor(int status)
{
    switch (status) {
    case 403:
        return refusalPage("Откройте страницу заново",
                           "Эта отправка устарела. Обновите страницу, вставьте ссылку и нажмите «Отправить».");
    case 405:
        return refusalPage("Не получилось", "Такой запрос страница не принимает. Откройте её по коду на экране компьютера.");
    case 409:
        return refusalPage("Ссылка уже ждёт",
                           "На компьютере уже ждёт ссылка, отправленная раньше. Добавьте или отмените её там и "
                           "отправьте снова.");
    case 413:
        return refusalPage("Слишком много текста", "Отправьте ссылку на подписку, а не её содержимое.");
    case 431:
        return refusalPage("Слишком большой запрос", "Обновите страницу и отправьте ссылку ещё раз.");
    default:
        return unreadablePage();
    }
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

QByteArray reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 409: return "Conflict";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 505: return "HTTP Version Not Supported";
    default: return "Error";
    }
}

}  // namespace


struct PhoneImportServer::Connection {
    QString peer;
    QByteArray buffer;
    bool pathChecked = false;
    qsizetype bodyStart = -1;  // set once the head is read
    HttpRequestHead head;
    bool answered = false;
};

PhoneImportServer::PhoneImportServer(QObject *parent)
    : QObject(parent), m_interfaces(defaultInterfaceSource()), m_listenAt(defaultListenAddress())
{
}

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

void PhoneImportServer::setDefaultInterfaceSource(InterfaceSource source, const QHostAddress &listenAt)
{
    defaultInterfaceSource() = std::move(source);
    defaultListenAddress() = listenAt;
}

QString PhoneImportServer::makeToken()
{
    return QStringLiteral("%1").arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString PhoneImportServer::waitingLink() const
{
    return maskedImportText(m_waiting);
}

quint16 PhoneImportServer::port() const
{
    return m_listener && m_listener->isListening() ? m_listener->serverPort() : 0;
}

void PhoneImportServer::_start()
{
    closeListener();
    m_busy = false;
    m_expired = false;
    const auto ip = _localIp(m_interfaces ? m_interfaces() : systemInterfaces());
    if (!ip) {
        setState({}, kNoNetwork);
        return;
    }
    m_token = makeToken();
    m_listener = new QTcpServer(this);
    // Only where the phone is told to come: not on VPN, container or public interfaces.
    const QHostAddress listenAt = m_listenAt.isNull() ? QHostAddress(*ip) : m_listenAt;
    if (!m_listener->listen(listenAt, 0)) {
        qWarning("zevi: phone import cannot listen: %s", qPrintable(m_listener->errorString()));
        closeListener();
        setState({}, kNoNetwork);
        return;
    }
    connect(m_listener, &QTcpServer::newConnection, this, &PhoneImportServer::acceptConnections);
    if (!m_lifetime) {
        m_lifetime = new QTimer(this);
        m_lifetime->setSingleShot(true);
        connect(m_lifetime, &QTimer::timeout, this, [this] {
            closeListener();
            m_expired = true;
            setState({}, {});
            emit stateChanged();
        });
    }
    m_lifetime->start(m_lifetimeMs);
    setState(QStringLiteral("http://%1:%2/%3").arg(*ip).arg(m_listener->serverPort()).arg(m_token), {});
}

void PhoneImportServer::stop()
{
    closeListener();
    if (!m_address.isEmpty())
        setState({}, m_error);
}

void PhoneImportServer::closeListener()
{
    if (m_lifetime)
        m_lifetime->stop();
    if (m_listener) {
        m_listener->close();
        // Sockets are the listener's children: deleting it drops every connection at once.
        const auto sockets = m_listener->findChildren<QTcpSocket *>();
        for (QTcpSocket *socket : sockets)
            socket->abort();
        delete m_listener;
        m_listener = nullptr;
    }
    m_connections.clear();
    m_perPeer.clear();
    m_formLoads.clear();
    m_token.clear();
}

void PhoneImportServer::acceptLink()
{
    if (m_waiting.isEmpty())
        return;
    const QString link = std::exchange(m_waiting, QString());
    m_busy = true;
    emit stateChanged();
    emit linkReceived(link);
}

void PhoneImportServer::declineLink()
{
    if (m_waiting.isEmpty())
        return;
    m_waiting.clear();
    emit stateChanged();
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
        const QString peer = socket->peerAddress().toString();
        // Over a cap the connection is closed at once: a flood must not cost a descriptor each,
        // and one address must not take every place from the phone.
        if (m_connections.size() >= m_maxConnections || m_perPeer.value(peer) >= kMaxConnectionsPerPeer) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        m_connections.insert(socket, Connection{peer});
        ++m_perPeer[peer];
        connect(socket, &QObject::destroyed, this, [this, socket, peer] {
            if (m_connections.remove(socket))
                release(peer);
        });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        const auto drop = [socket] {
            socket->abort();
            socket->deleteLater();
        };
        // A slow sender is cut off early while it has not even said what it wants.
        QTimer::singleShot(m_headerTimeoutMs, socket, [this, socket, drop] {
            const auto it = m_connections.constFind(socket);
            if (it != m_connections.constEnd() && it->bodyStart < 0 && !it->answered)
                drop();
        });
        // Whatever happens, a connection lives no longer than one request may take.
        QTimer::singleShot(m_requestTimeoutMs, socket, drop);
    }
}

void PhoneImportServer::release(const QString &peer)
{
    const auto it = m_perPeer.find(peer);
    if (it != m_perPeer.end() && --*it <= 0)
        m_perPeer.erase(it);
}

void PhoneImportServer::readFrom(QTcpSocket *socket)
{
    const auto it = m_connections.find(socket);
    if (it == m_connections.end() || it->answered) {
        socket->readAll();
        return;
    }
    Connection &connection = *it;
    // Never hold more than the largest acceptable request plus one byte.
    const qsizetype room = kMaxHeaderBytes + kMaxBodyBytes + 1 - connection.buffer.size();
    connection.buffer += socket->read(std::max<qsizetype>(room, 0));

    if (connection.bodyStart < 0) {
        // The path decides first: without the token nothing else is judged or told.
        if (!connection.pathChecked) {
            const qsizetype lineEnd = connection.buffer.indexOf("\r\n");
            if (lineEnd < 0 && connection.buffer.size() <= kMaxHeaderBytes)
                return;
            const auto line = lineEnd < 0 ? std::nullopt : splitRequestLine(QByteArrayView(connection.buffer).first(lineEnd));
            if (!line || m_token.isEmpty() || !sameInConstantTime(line->path(), '/' + m_token.toLatin1())) {
                respond(socket, 404, {});
                return;
            }
            connection.pathChecked = true;
        }
        const qsizetype end = connection.buffer.indexOf("\r\n\r\n");
        if (end < 0 ? connection.buffer.size() > kMaxHeaderBytes : end + 4 > kMaxHeaderBytes) {
            respond(socket, 431, refusalFor(431));
            return;
        }
        if (end < 0)
            return;
        connection.head = parseRequestHead(QByteArrayView(connection.buffer).first(end));
        connection.bodyStart = end + 4;
        answerHead(socket, connection);
        if (connection.answered)
            return;
    }
    if (connection.buffer.size() - connection.bodyStart < connection.head.contentLength)
        return;
    answerPost(socket, connection);
}

void PhoneImportServer::answerHead(QTcpSocket *socket, Connection &connection)
{
    switch (connection.head.problem) {
    case HttpHeadProblem::None:
        break;
    case HttpHeadProblem::Malformed:
        respond(socket, 400, unreadablePage());
        return;
    case HttpHeadProblem::VersionUnsupported:
        respond(socket, 505, unreadablePage());
        return;
    case HttpHeadProblem::BodyEncoding:
        respond(socket, 501, unreadablePage());
        return;
    }
    const QByteArray &method = connection.head.line.method;
    if (method == "GET" || method == "HEAD") {
        // This address may now post once.
        m_formLoads.removeAll(connection.peer);
        m_formLoads.append(connection.peer);
        while (m_formLoads.size() > kMaxRememberedLoads)
            m_formLoads.removeFirst();
        respond(socket, 200, formPage(m_token), method == "HEAD");
        return;
    }
    if (method != "POST") {
        respond(socket, 405, refusalFor(405));
        return;
    }
    if (connection.head.contentLength > kMaxBodyBytes)
        respond(socket, 413, refusalFor(413));
}

void PhoneImportServer::answerPost(QTcpSocket *socket, Connection &connection)
{
    // One link at a time, and only the user's answer moves it on.
    if (!m_waiting.isEmpty() || m_busy) {
        respond(socket, 409, refusalFor(409));
        return;
    }
    // Someone who read the address off the network cannot post without loading the form from
    // their own address, and one load allows one link.
    if (!m_formLoads.contains(connection.peer)) {
        respond(socket, 403, refusalFor(403));
        return;
    }
    const auto link = formFieldStrict(QByteArrayView(connection.buffer).sliced(connection.bodyStart, connection.head.contentLength),
                                      QStringLiteral("link"));
    if (!link) {
        respond(socket, 400,
                refusalPage("Не получилось",
                            "В ссылке есть повреждённые символы. Скопируйте её заново и отправьте ещё раз."));
        return;
    }
    const QString trimmed = trimText(*link);
    if (trimmed.isEmpty()) {
        respond(socket, 400, refusalPage("Ссылки нет", "Вставьте ссылку в поле и нажмите «Отправить»."));
        return;
    }
    m_formLoads.removeAll(connection.peer);
    m_waiting = trimmed;
    respond(socket, 200, confirmationPage());
    emit stateChanged();
}

void PhoneImportServer::respond(QTcpSocket *socket, int status, const QByteArray &body, bool headOnly)
{
    auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->answered = true;
    const bool wholeRequestRead = it->bodyStart >= 0 && it->buffer.size() == it->bodyStart + it->head.contentLength
                                  && socket->bytesAvailable() == 0;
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
        head += "Allow: GET, HEAD, POST\r\n";
    head += "Connection: close\r\n\r\n";
    socket->write(headOnly ? head : head + body);
    socket->flush();
    if (wholeRequestRead) {
        socket->disconnectFromHost();
        return;
    }
    // Closing on unread bytes would reset the connection and could wipe the answer before the
    // client reads it: the rest of the request is read and thrown away for a moment first. The
    // connection keeps its place meanwhile, so refusals cannot be used to pile up descriptors.
    QTimer::singleShot(kLingerMs, socket, [socket] { socket->disconnectFromHost(); });
}

}  // namespace zevi
