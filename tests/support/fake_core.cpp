// Stand-in for the xray executable, for tests only (never installed).
//
// Command line, as the real core:  `version`  |  `run -c FILE` (also `-config FILE`, `-c=FILE`).
// Serves "/debug/vars" on the configuration's top-level "metrics"."listen" (host:port) and every
// inbound whose protocol is "http" (absolute-form requests and CONNECT) or "socks" (SOCKS5, no
// authentication, CONNECT) on its "listen" (default 127.0.0.1) and "port". Targets are reached
// directly; the bytes are counted against the outbound tagged "proxy" (the first outbound when
// none has that tag) and against the inbound's own tag. Other inbound protocols are ignored.
//
// Environment switches:
//   FAKE_CORE_FAIL=LINE          print LINE and exit with FAKE_CORE_EXIT_CODE (any command); with
//                                FAKE_CORE_EXIT_AFTER_MS the line is printed at that later exit
//   FAKE_CORE_FAIL_STREAM=stderr print that line on standard error instead of standard output
//   FAKE_CORE_EXIT_CODE=N        exit code of the two switches above (default 1)
//   FAKE_CORE_EXIT_AFTER_MS=N    exit N ms after the process started, whatever it is doing
//   FAKE_CORE_DELAY_MS=N         open the listeners (and print the start line) only after N ms
//   FAKE_CORE_NO_METRICS=1       never open the metrics port, keep running
//   FAKE_CORE_METRICS_FILE=PATH  answer "/debug/vars" with that file's bytes, read anew for each
//                                request (status 200 even when it is not JSON), not the counters
//   FAKE_CORE_IGNORE_TERM=1      survive SIGTERM (SIGKILL still works)
//   FAKE_CORE_READY_FILE=PATH    write the wall-clock time the metrics port opened to PATH, in
//                                microseconds since the epoch (for the readiness benchmark)
//   FAKE_CORE_VERSION=X          version number to report (default 25.1.30)
//   FAKE_CORE_LOG=PATH           append one line per event to PATH:
//                                  "pid N", "argv ARG ARG...", "asset VALUE" or "asset (unset)"
//                                  (XRAY_LOCATION_ASSET), "listen TAG HOST:PORT", "started",
//                                  "sigterm", "sigterm ignored", "exit N"
//
// A configuration that is missing, not JSON, or whose listeners cannot be opened ends the process
// with a "Failed to start: ..." line on standard output and exit code 23, as the real core does.

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QtEndian>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using nlohmann::json;

constexpr int kFailedToStart = 23;
constexpr qint64 kHeadCap = 64 * 1024;         // request head of the http inbound or metrics
constexpr qint64 kSocketReadCap = 256 * 1024;  // what Qt may buffer per socket
constexpr qint64 kPendingCap = 512 * 1024;     // unsent bytes towards one peer before we stop reading
constexpr int kConnectTimeoutMs = 10000;
constexpr int kCloseTimeoutMs = 10000;

int envInt(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariable(name).toInt(&ok);
    return ok ? value : fallback;
}

bool envFlag(const char *name)
{
    const QByteArray value = qgetenv(name);
    return !value.isEmpty() && value != "0";
}

QByteArray versionNumber()
{
    const QByteArray custom = qgetenv("FAKE_CORE_VERSION");
    return custom.isEmpty() ? QByteArray("25.1.30") : custom;
}

void say(FILE *stream, const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

void note(const QByteArray &event)
{
    const QString path = qEnvironmentVariable("FAKE_CORE_LOG");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::Append | QIODevice::Text))
        file.write(event + '\n');
}

void noteReadyTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    const qint64 micros = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    const QString path = qEnvironmentVariable("FAKE_CORE_READY_FILE");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(QByteArray::number(micros) + '\n');
}

QByteArray timestamp()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss.zzz000")).toUtf8();
}

void printBanner()
{
    say(stdout, "Xray " + versionNumber() + " (Xray, Penetrates Everything.) Custom (go1.23.4 linux/amd64)");
    say(stdout, "A unified platform for anti-censorship.");
}

struct Counter {
    qint64 uplink = 0;
    qint64 downlink = 0;
};

struct Traffic {
    std::map<std::string, Counter> inbound;
    std::map<std::string, Counter> outbound;
};

// One proxied client connection: the inbound's handshake, then a byte relay to the target.
class Session : public QObject
{
public:
    enum class Kind { Http, Socks };

    Session(QTcpSocket *client, Kind kind, Counter *inbound, Counter *outbound, QObject *parent)
        : QObject(parent), client_(client), kind_(kind), inbound_(inbound), outbound_(outbound)
    {
        client_->setParent(this);
        client_->setReadBufferSize(kSocketReadCap);
        connect(client_, &QTcpSocket::readyRead, this, &Session::onClientData);
        connect(client_, &QTcpSocket::bytesWritten, this, [this] { relay(target_, client_, false); });
        connect(client_, &QTcpSocket::disconnected, this, [this] { sideClosed(client_); });
        connect(client_, &QTcpSocket::errorOccurred, this, [this] { sideClosed(client_); });
        phase_ = kind_ == Kind::Socks ? Phase::SocksGreeting : Phase::HttpHead;
        onClientData();
    }

private:
    enum class Phase { SocksGreeting, SocksRequest, HttpHead, Connecting, Relay, Closing, Done };

    void onClientData()
    {
        switch (phase_) {
        case Phase::SocksGreeting:
        case Phase::SocksRequest:
        case Phase::HttpHead:
            head_ += client_->read(kHeadCap + 1 - head_.size());
            if (kind_ == Kind::Socks)
                socksHandshake();
            else
                httpHead();
            break;
        case Phase::Relay:
            relay(client_, target_, false);
            break;
        default:
            break;  // held in the socket's bounded buffer until the relay starts
        }
    }

    void socksHandshake()
    {
        if (phase_ == Phase::SocksGreeting) {
            if (head_.size() < 2)
                return;
            if (head_[0] != 5)
                return finish();
            const int methods = quint8(head_[1]);
            if (head_.size() < 2 + methods)
                return;
            const bool noAuth = head_.mid(2, methods).contains(char(0));
            client_->write(QByteArray::fromHex(noAuth ? "0500" : "05ff"));
            if (!noAuth)
                return closeAfterReply();
            head_.remove(0, 2 + methods);
            phase_ = Phase::SocksRequest;
        }
        if (head_.size() < 5)
            return;
        const auto byte = [this](int i) { return quint8(head_[i]); };
        if (byte(0) != 5)
            return finish();
        int addressEnd = 0;
        QString host;
        switch (byte(3)) {
        case 1:
            addressEnd = 4 + 4;
            if (head_.size() >= addressEnd)
                host = QHostAddress(qFromBigEndian<quint32>(head_.constData() + 4)).toString();
            break;
        case 3:
            addressEnd = 5 + byte(4);
            if (head_.size() >= addressEnd)
                host = QString::fromUtf8(head_.mid(5, byte(4)));
            break;
        case 4:
            addressEnd = 4 + 16;
            if (head_.size() >= addressEnd)
                host = QHostAddress(reinterpret_cast<const quint8 *>(head_.constData() + 4)).toString();
            break;
        default:
            return socksFail(0x08);  // address type not supported
        }
        if (head_.size() < addressEnd + 2)
            return;
        const quint16 port = qFromBigEndian<quint16>(head_.constData() + addressEnd);
        if (byte(1) != 1)
            return socksFail(0x07);  // only CONNECT
        pending_ = head_.mid(addressEnd + 2);
        head_.clear();
        replyOnConnect_ = QByteArray::fromHex("05000001000000000000");
        openTarget(host, port);
    }

    void socksFail(char code)
    {
        QByteArray reply = QByteArray::fromHex("05000001000000000000");
        reply[1] = code;
        client_->write(reply);
        closeAfterReply();
    }

    void httpHead()
    {
        const qsizetype end = head_.indexOf("\r\n\r\n");
        if (end < 0) {
            if (head_.size() > kHeadCap)
                httpFail("431 Request Header Fields Too Large");
            return;
        }
        const QList<QByteArray> lines = head_.left(end).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        if (requestLine.size() != 3)
            return httpFail("400 Bad Request");
        const QByteArray &method = requestLine[0];
        const QByteArray &target = requestLine[1];
        const QByteArray &version = requestLine[2];
        const QByteArray rest = head_.mid(end + 4);
        head_.clear();

        if (method == "CONNECT") {
            const qsizetype colon = target.lastIndexOf(':');
            bool ok = false;
            const quint16 port = colon > 0 ? target.mid(colon + 1).toUShort(&ok) : 0;
            if (!ok || port == 0)
                return httpFail("400 Bad Request");
            QByteArray host = target.left(colon);
            if (host.startsWith('[') && host.endsWith(']'))
                host = host.mid(1, host.size() - 2);
            replyOnConnect_ = version + " 200 Connection established\r\n\r\n";
            pending_ = rest;
            return openTarget(QString::fromUtf8(host), port);
        }

        // Absolute form: the origin gets the path as sent, and one request per connection keeps the
        // relay simple.
        if (!target.toLower().startsWith("http://"))
            return httpFail("400 Bad Request");
        qsizetype pathStart = 7;
        while (pathStart < target.size() && !QByteArrayView("/?#").contains(target[pathStart]))
            ++pathStart;
        const QUrl url(QString::fromUtf8(target.left(pathStart)));
        if (!url.isValid() || url.host().isEmpty())
            return httpFail("400 Bad Request");
        QByteArray path = target.mid(pathStart);
        if (!path.startsWith('/'))
            path.prepend('/');
        QByteArray forwarded = method + ' ' + path + ' ' + version + "\r\n";
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const QByteArray name = line.left(line.indexOf(':')).trimmed().toLower();
            if (line.isEmpty() || name == "proxy-connection" || name == "proxy-authorization"
                || name == "connection" || name == "keep-alive")
                continue;
            forwarded += line + "\r\n";
        }
        forwarded += "Connection: close\r\n\r\n";
        pending_ = forwarded + rest;
        openTarget(url.host(), quint16(url.port(80)));
    }

    void httpFail(const QByteArray &status)
    {
        client_->write("HTTP/1.1 " + status + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        closeAfterReply();
    }

    void openTarget(const QString &host, quint16 port)
    {
        phase_ = Phase::Connecting;
        target_ = new QTcpSocket(this);
        target_->setReadBufferSize(kSocketReadCap);
        connect(target_, &QTcpSocket::connected, this, &Session::onTargetConnected);
        connect(target_, &QTcpSocket::readyRead, this, [this] {
            if (phase_ == Phase::Relay)
                relay(target_, client_, false);
        });
        connect(target_, &QTcpSocket::bytesWritten, this, [this] { relay(client_, target_, false); });
        connect(target_, &QTcpSocket::disconnected, this, [this] { sideClosed(target_); });
        connect(target_, &QTcpSocket::errorOccurred, this, [this] { sideClosed(target_); });
        QTimer::singleShot(kConnectTimeoutMs, this, [this] {
            if (phase_ == Phase::Connecting)
                targetFailed();
        });
        target_->connectToHost(host, port);
    }

    void onTargetConnected()
    {
        if (phase_ != Phase::Connecting)
            return;
        phase_ = Phase::Relay;
        client_->write(replyOnConnect_);
        send(target_, pending_, true);
        pending_.clear();
        relay(client_, target_, false);
    }

    void targetFailed()
    {
        if (kind_ == Kind::Socks)
            socksFail(target_->error() == QAbstractSocket::HostNotFoundError ? 0x04 : 0x05);
        else
            httpFail("502 Bad Gateway");
    }

    void send(QTcpSocket *to, const QByteArray &bytes, bool up)
    {
        if (bytes.isEmpty() || to->state() != QAbstractSocket::ConnectedState)
            return;
        to->write(bytes);
        Counter &own = *inbound_;
        Counter &proxy = *outbound_;
        (up ? own.uplink : own.downlink) += bytes.size();
        (up ? proxy.uplink : proxy.downlink) += bytes.size();
    }

    // Moves what `from` has received to `to`; stops while `to` has too much unsent, unless draining.
    void relay(QTcpSocket *from, QTcpSocket *to, bool drain)
    {
        if (phase_ != Phase::Relay && !drain)
            return;
        while (from->bytesAvailable() > 0 && to->state() == QAbstractSocket::ConnectedState
               && (drain || to->bytesToWrite() < kPendingCap)) {
            const QByteArray chunk = from->read(64 * 1024);
            if (chunk.isEmpty())
                break;
            send(to, chunk, from == client_);
        }
    }

    void sideClosed(QTcpSocket *side)
    {
        switch (phase_) {
        case Phase::Done:
            return;
        case Phase::Closing:
            if (flushing_->state() == QAbstractSocket::UnconnectedState)
                finish();
            return;
        case Phase::Connecting:
            if (side == target_)
                return targetFailed();
            return finish();
        case Phase::Relay: {
            QTcpSocket *other = side == client_ ? target_ : client_;
            relay(side, other, true);
            flushing_ = other;
            phase_ = Phase::Closing;
            armCloseTimeout();
            other->disconnectFromHost();
            if (other->state() == QAbstractSocket::UnconnectedState)
                finish();
            return;
        }
        default:
            return finish();
        }
    }

    void closeAfterReply()
    {
        phase_ = Phase::Closing;
        flushing_ = client_;
        if (target_)
            target_->abort();
        armCloseTimeout();
        client_->disconnectFromHost();
        if (client_->state() == QAbstractSocket::UnconnectedState)
            finish();
    }

    void armCloseTimeout()
    {
        QTimer::singleShot(kCloseTimeoutMs, this, [this] { finish(); });
    }

    void finish()
    {
        if (phase_ == Phase::Done)
            return;
        phase_ = Phase::Done;
        client_->disconnect(this);
        client_->abort();
        if (target_) {
            target_->disconnect(this);
            target_->abort();
        }
        deleteLater();
    }

    QTcpSocket *client_;
    QTcpSocket *target_ = nullptr;
    QTcpSocket *flushing_ = nullptr;
    Kind kind_;
    Phase phase_;
    Counter *inbound_;
    Counter *outbound_;
    QByteArray head_;            // handshake bytes read so far
    QByteArray pending_;         // for the target once it is connected
    QByteArray replyOnConnect_;  // for the client once the target is connected
};

// Answers each request on the metrics port with the counters and closes the connection.
class MetricsServer : public QObject
{
public:
    MetricsServer(const Traffic &traffic, QObject *parent) : QObject(parent), traffic_(traffic)
    {
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection())
                serve(socket);
        });
    }

    bool listen(const QHostAddress &address, quint16 port) { return server_.listen(address, port); }
    QString errorString() const { return server_.errorString(); }

private:
    void serve(QTcpSocket *socket)
    {
        socket->setParent(this);
        auto head = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kCloseTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, head] {
            *head += socket->read(kHeadCap + 1 - head->size());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0 && head->size() <= kHeadCap)
                return;
            const QList<QByteArray> requestLine = head->left(end).split('\n').value(0).trimmed().split(' ');
            const QByteArray path = requestLine.value(1).split('?').value(0);
            QObject::disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
            if (path == "/debug/vars")
                answer(socket, "200 OK", body());
            else
                answer(socket, "404 Not Found", "404 page not found\n");
        });
    }

    static void answer(QTcpSocket *socket, const QByteArray &status, const QByteArray &body)
    {
        socket->write("HTTP/1.1 " + status + "\r\nContent-Type: application/json; charset=utf-8\r\n"
                      + "Content-Length: " + QByteArray::number(body.size())
                      + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    }

    QByteArray body() const
    {
        const QString cannedPath = qEnvironmentVariable("FAKE_CORE_METRICS_FILE");
        if (cannedPath.isEmpty())
            return QByteArray::fromStdString(document().dump());
        QFile canned(cannedPath);
        return canned.open(QIODevice::ReadOnly) ? canned.readAll() : QByteArray();
    }

    json document() const
    {
        const auto section = [](const std::map<std::string, Counter> &counters) {
            json out = json::object();
            for (const auto &[tag, counter] : counters)
                out[tag] = {{"uplink", counter.uplink}, {"downlink", counter.downlink}};
            return out;
        };
        json cmdline = json::array();
        for (const QString &arg : QCoreApplication::arguments())
            cmdline.push_back(arg.toStdString());
        return {{"cmdline", cmdline},
                {"stats", {{"inbound", section(traffic_.inbound)}, {"outbound", section(traffic_.outbound)}, {"user", json::object()}}}};
    }

    const Traffic &traffic_;
    QTcpServer server_;
};

struct Listener {
    std::string tag;
    Session::Kind kind;
    QHostAddress address;
    quint16 port;
};

struct Plan {
    std::optional<std::pair<QHostAddress, quint16>> metrics;
    std::vector<Listener> inbounds;
    std::string countedOutbound;
    Traffic traffic;
};

[[noreturn]] void failToStart(const QByteArray &reason)
{
    say(stdout, "Failed to start: main: failed to load config files > " + reason);
    note("exit " + QByteArray::number(kFailedToStart));
    std::exit(kFailedToStart);
}

std::optional<quint16> portOf(const json &value)
{
    bool ok = false;
    uint port = 0;
    if (value.is_number_unsigned())
        port = value.get<unsigned>(), ok = true;
    else if (value.is_string())
        port = QString::fromStdString(value.get<std::string>()).toUInt(&ok);
    if (!ok || port > 65535)
        return std::nullopt;
    return quint16(port);
}

Plan readPlan(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        failToStart("open " + path.toUtf8() + ": no such file or directory");
    const json config = json::parse(file.readAll().toStdString(), nullptr, false, true);
    if (config.is_discarded() || !config.is_object())
        failToStart("infra/conf/serial: failed to parse json config: " + path.toUtf8());

    Plan plan;
    if (const auto it = config.find("outbounds"); it != config.end() && it->is_array()) {
        for (const json &outbound : *it) {
            if (!outbound.is_object() || !outbound.contains("tag") || !outbound["tag"].is_string())
                continue;
            const std::string tag = outbound["tag"];
            plan.traffic.outbound[tag];
            if (plan.countedOutbound.empty())
                plan.countedOutbound = tag;
        }
    }
    if (plan.traffic.outbound.count("proxy"))
        plan.countedOutbound = "proxy";
    if (plan.countedOutbound.empty())
        plan.countedOutbound = "proxy";

    if (const auto it = config.find("inbounds"); it != config.end() && it->is_array()) {
        for (const json &inbound : *it) {
            if (!inbound.is_object())
                continue;
            const std::string protocol = inbound.value("protocol", "");
            if (protocol != "http" && protocol != "socks")
                continue;
            const std::string listen = inbound.value("listen", "127.0.0.1");
            const QHostAddress address(QString::fromStdString(listen));
            const auto port = portOf(inbound.value("port", json()));
            if (address.isNull() || !port)
                failToStart("infra/conf: invalid inbound listen " + QByteArray::fromStdString(listen));
            const std::string tag = inbound.value("tag", "");
            plan.traffic.inbound[tag];
            plan.inbounds.push_back({tag, protocol == "http" ? Session::Kind::Http : Session::Kind::Socks, address, *port});
        }
    }

    if (const auto it = config.find("metrics"); it != config.end() && it->is_object()) {
        const QString listen = QString::fromStdString(it->value("listen", ""));
        const qsizetype colon = listen.lastIndexOf(u':');
        QString host = listen.left(colon);
        if (host.startsWith(u'[') && host.endsWith(u']'))
            host = host.mid(1, host.size() - 2);
        bool ok = false;
        const uint port = listen.mid(colon + 1).toUInt(&ok);
        const QHostAddress address(host.isEmpty() ? QStringLiteral("127.0.0.1") : host);
        if (colon < 0 || !ok || port > 65535 || address.isNull())
            failToStart("app/metrics: invalid listen address " + listen.toUtf8());
        plan.metrics = std::make_pair(address, quint16(port));
    }
    return plan;
}

// Opens every listener of the plan; the process ends when one cannot be opened.
class Core : public QObject
{
public:
    explicit Core(Plan plan) : plan_(std::move(plan)) {}

    void start()
    {
        if (plan_.metrics && !envFlag("FAKE_CORE_NO_METRICS")) {
            auto *metrics = new MetricsServer(plan_.traffic, this);
            const auto &[address, port] = *plan_.metrics;
            if (!metrics->listen(address, port))
                listenFailed("metrics", address, port, metrics->errorString());
            noteReadyTime();
            note("listen metrics " + address.toString().toUtf8() + ':' + QByteArray::number(port));
        }
        Counter *outbound = &plan_.traffic.outbound[plan_.countedOutbound];
        for (const Listener &listener : plan_.inbounds) {
            auto *server = new QTcpServer(this);
            if (!server->listen(listener.address, listener.port))
                listenFailed(listener.tag, listener.address, listener.port, server->errorString());
            Counter *inbound = &plan_.traffic.inbound[listener.tag];
            const Session::Kind kind = listener.kind;
            connect(server, &QTcpServer::newConnection, this, [server, kind, inbound, outbound] {
                while (QTcpSocket *client = server->nextPendingConnection())
                    new Session(client, kind, inbound, outbound, server);
            });
            note("listen " + QByteArray::fromStdString(listener.tag) + ' ' + listener.address.toString().toUtf8() + ':'
                 + QByteArray::number(server->serverPort()));
        }
        say(stdout, timestamp() + " [Warning] core: Xray " + versionNumber() + " started");
        note("started");
    }

private:
    [[noreturn]] static void listenFailed(const std::string &tag, const QHostAddress &address, quint16 port,
                                          const QString &why)
    {
        say(stdout, "Failed to start: main: failed to start server > app/proxyman/inbound: failed to listen TCP on "
                        + QByteArray::number(port) + " (" + QByteArray::fromStdString(tag) + ") > "
                        + address.toString().toUtf8() + ": " + why.toUtf8());
        note("exit " + QByteArray::number(kFailedToStart));
        std::exit(kFailedToStart);
    }

    Plan plan_;
};

int termPipe[2] = {-1, -1};

void onTerm(int)
{
    const char byte = 't';
    [[maybe_unused]] const ssize_t written = ::write(termPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop cleanly with code 0, like the real core's shutdown.
void watchTermination(QCoreApplication &app)
{
    if (::pipe2(termPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(termPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app] {
        char byte;
        while (::read(termPipe[0], &byte, 1) > 0) {
        }
        if (envFlag("FAKE_CORE_IGNORE_TERM")) {
            note("sigterm ignored");
            return;
        }
        note("sigterm");
        app.exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onTerm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

void failNow()
{
    FILE *stream = qgetenv("FAKE_CORE_FAIL_STREAM") == "stderr" ? stderr : stdout;
    say(stream, qgetenv("FAKE_CORE_FAIL"));
}

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    watchTermination(app);

    note("pid " + QByteArray::number(QCoreApplication::applicationPid()));
    note("argv " + args.mid(1).join(u' ').toUtf8());
    note("asset " + (qEnvironmentVariableIsSet("XRAY_LOCATION_ASSET") ? qgetenv("XRAY_LOCATION_ASSET")
                                                                      : QByteArray("(unset)")));

    const int exitCode = envInt("FAKE_CORE_EXIT_CODE", 1);
    const int exitAfterMs = envInt("FAKE_CORE_EXIT_AFTER_MS", -1);
    if (qEnvironmentVariableIsSet("FAKE_CORE_FAIL") && exitAfterMs < 0) {
        failNow();
        note("exit " + QByteArray::number(exitCode));
        return exitCode;
    }

    const QString command = args.value(1);
    if (command == u"version" || command == u"-version" || command == u"--version") {
        printBanner();
        return 0;
    }
    if (command != u"run") {
        say(stderr, "xray: unknown command \"" + command.toUtf8() + "\"");
        return 1;
    }

    QString configPath;
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &arg = args[i];
        if ((arg == u"-c" || arg == u"-config" || arg == u"--config") && i + 1 < args.size())
            configPath = args[++i];
        else if (arg.startsWith(u"-c=") || arg.startsWith(u"-config="))
            configPath = arg.mid(arg.indexOf(u'=') + 1);
    }

    printBanner();
    if (configPath.isEmpty())
        failToStart("no config file given");
    Core core(readPlan(configPath));

    if (exitAfterMs >= 0) {
        QTimer::singleShot(exitAfterMs, &app, [&app, exitCode] {
            if (qEnvironmentVariableIsSet("FAKE_CORE_FAIL"))
                failNow();
            app.exit(exitCode);
        });
    }
    QTimer::singleShot(std::max(0, envInt("FAKE_CORE_DELAY_MS", 0)), &core, [&core] { core.start(); });

    const int code = app.exec();
    note("exit " + QByteArray::number(code));
    return code;
}
