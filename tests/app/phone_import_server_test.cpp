// The phone-import page server, spoken to over real sockets on 127.0.0.1.

#include "support/loopback_net.h"
#include "support/wait_until.h"
#include "ui/adding/phone_import_qr.h"
#include "ui/adding/phone_import_server.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>

using zevi::NetworkInterfaceEntry;
using zevi::PhoneImportServer;

namespace {

const QString kHomeIp = QStringLiteral("192.168.1.23");

QList<NetworkInterfaceEntry> homeNetwork()
{
    return {{QStringLiteral("lo"), {QHostAddress(QStringLiteral("127.0.0.1"))}},
            {QStringLiteral("wlan0"), {QHostAddress(kHomeIp)}}};
}

struct Reply {
    int status = 0;  // 0: no answer at all
    QByteArray head;
    QByteArray body;
    bool closed = false;
};

void spin(int ms)
{
    waitUntil([] { return false; }, ms);
}

const QHostAddress kOtherPeer(QStringLiteral("127.0.0.2"));

// Sends `request` from `from` (any loopback address) and reads until the server closes the
// connection.
Reply exchange(quint16 port, const QByteArray &request, int timeoutMs = 3000, const QHostAddress &from = {})
{
    Reply reply;
    QTcpSocket socket;
    if (!from.isNull())
        socket.bind(from, 0);
    QByteArray data;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { data += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { reply.closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // A connection closed at once may never be seen connected.
    waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState || socket.state() == QAbstractSocket::UnconnectedState; },
              timeoutMs);
    if (socket.state() != QAbstractSocket::ConnectedState) {
        reply.closed = socket.state() == QAbstractSocket::UnconnectedState;
        return reply;
    }
    if (!request.isEmpty())
        socket.write(request);
    waitUntil([&] { return reply.closed || socket.state() == QAbstractSocket::UnconnectedState; }, timeoutMs);
    data += socket.readAll();
    reply.closed = reply.closed || socket.state() == QAbstractSocket::UnconnectedState;
    const qsizetype end = data.indexOf("\r\n\r\n");
    if (!data.startsWith("HTTP/1.1 ") || end < 0)
        return reply;
    reply.status = data.mid(9, 3).toInt();
    reply.head = data.left(end);
    reply.body = data.mid(end + 4);
    return reply;
}

QByteArray post(const QString &token, const QByteArray &body)
{
    return "POST /" + token.toLatin1() + " HTTP/1.1\r\nHost: x\r\n"
           "Content-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray get(const QByteArray &target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n";
}

int openDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

// A page a phone is shown: the page's own look and a heading, never a blank answer.
void expectPage(const Reply &reply, const std::string &name)
{
    EXPECT_TRUE(reply.body.startsWith("<!DOCTYPE html>")) << name;
    EXPECT_TRUE(reply.body.contains("background:#0B0B0C")) << name;
    EXPECT_TRUE(QRegularExpression(QStringLiteral("<h1>[^<]+</h1>\\n<p>[^<]+</p>")).match(QString::fromUtf8(reply.body)).hasMatch())
        << name;
    EXPECT_TRUE(reply.head.contains("Content-Length: " + QByteArray::number(reply.body.size()))) << name;
}

class PhoneImportServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<PhoneImportServer>();
        server->setInterfaceSource(homeNetwork);
        server->setListenAddress(QHostAddress::LocalHost);
        server->_start();
        ASSERT_NE(server->port(), 0) << server->error().toStdString();
        token = server->token();
    }
    void TearDown() override { server.reset(); }

    QByteArray path() const { return "/" + token.toLatin1(); }
    // What a phone does: load the form, then post it from the same address.
    Reply send(const QByteArray &body, const QHostAddress &from = {})
    {
        const Reply form = exchange(server->port(), get(path()), 3000, from);
        EXPECT_EQ(form.status, 200);
        return exchange(server->port(), post(token, body), 3000, from);
    }

    std::unique_ptr<PhoneImportServer> server;
    QString token;
};

}  // namespace

TEST(LocalIp, PicksTheFirstPrivateAddressOutsideVpnDevices)
{
    const auto ip = [](const char *text) { return QHostAddress(QString::fromLatin1(text)); };
    struct Case {
        const char *name;
        QList<NetworkInterfaceEntry> interfaces;
        std::optional<QString> expected;
    };
    const Case cases[] = {
        {"nothing", {}, std::nullopt},
        {"only a vpn device", {{"tun0", {ip("10.8.0.2")}}}, std::nullopt},
        {"vpn devices of every name",
         {{"utun3", {ip("192.168.50.2")}}, {"zevi0", {ip("172.19.0.1")}}, {"eth0", {ip("192.168.0.9")}}},
         "192.168.0.9"},
        {"the 10.10.14 network is skipped, the next 10.x taken",
         {{"eth0", {ip("10.10.14.5")}}, {"wlan0", {ip("10.0.0.7")}}},
         "10.0.0.7"},
        {"loopback and link-local skipped",
         {{"lo", {ip("127.0.0.1"), ip("::1")}}, {"eth0", {ip("169.254.3.4"), ip("fe80::1"), ip("192.168.1.20")}}},
         "192.168.1.20"},
        {"system order decides", {{"eth0", {ip("172.20.0.5")}}, {"wlan0", {ip("192.168.1.2")}}}, "172.20.0.5"},
        {"addresses in order within an interface", {{"eth0", {ip("8.8.8.8"), ip("10.1.2.3"), ip("192.168.1.2")}}}, "10.1.2.3"},
        {"public look-alikes of private ranges",
         {{"eth0", {ip("172.160.0.1"), ip("172.32.0.1"), ip("172.15.0.1"), ip("192.169.0.1"), ip("100.64.0.1")}}},
         std::nullopt},
        {"edges of 172.16/12", {{"eth0", {ip("172.31.255.254")}}}, "172.31.255.254"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(PhoneImportServer::_localIp(c.interfaces), c.expected) << c.name;
}

TEST(PhoneImportStart, ServesAFreshTokenAtThePrivateAddress)
{
    PhoneImportServer server;
    server.setInterfaceSource(homeNetwork);
    server.setListenAddress(QHostAddress::LocalHost);
    server._start();
    const QString first = server.token();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(server.address(), QStringLiteral("http://%1:%2/%3").arg(kHomeIp).arg(server.port()).arg(first));
    EXPECT_TRUE(server.error().isEmpty());

    server._start();
    EXPECT_NE(server.token(), first);
    EXPECT_EQ(exchange(server.port(), get("/" + first.toLatin1())).status, 404);
}

TEST(PhoneImportStart, ListensOnlyOnTheAdvertisedAddress)
{
    // 192.168.1.23 is not this machine's: a listener on every interface would start anyway.
    PhoneImportServer server;
    server.setInterfaceSource(homeNetwork);
    server._start();
    EXPECT_EQ(server.port(), 0);
    EXPECT_TRUE(server.address().isEmpty());
    EXPECT_EQ(server.error(), QStringLiteral("Устройство не подключено к локальной сети"));
}

TEST(PhoneImportStart, WithoutAPrivateAddressShowsTheNoNetworkText)
{
    PhoneImportServer server;
    server.setInterfaceSource([] { return QList<NetworkInterfaceEntry>{{"tun0", {QHostAddress("10.8.0.2")}}}; });
    server.setListenAddress(QHostAddress::LocalHost);
    server._start();
    EXPECT_EQ(server.error(), QStringLiteral("Устройство не подключено к локальной сети"));
    EXPECT_TRUE(server.address().isEmpty());
    EXPECT_EQ(server.port(), 0);
}

TEST_F(PhoneImportServerTest, TheWrongPathIsRefusedBeforeAnythingElse)
{
    const QByteArray wrong[] = {
        get("/"),
        get("/0123456789abcdef"),
        get(path() + "0"),
        get(path().chopped(1)),
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nlink=x",
        // Whatever else is wrong with them, these say nothing about the server but 404.
        "PUT / HTTP/1.1\r\n\r\n",
        "GET /wrong HTTP/1.9\r\nX: a\r\n b\r\n\r\n",
        "POST /wrong HTTP/1.1\r\nContent-Length: 99999999\r\n\r\n",
        "GET /wrong HTTP/1.1\r\nX-Pad: " + QByteArray(PhoneImportServer::kMaxHeaderBytes, 'p') + "\r\n\r\n",
        "nonsense\r\n\r\n",
        QByteArray(PhoneImportServer::kMaxHeaderBytes + 10, 'x'),
    };
    QSignalSpy changes(server.get(), &PhoneImportServer::stateChanged);
    for (const QByteArray &request : wrong) {
        const Reply reply = exchange(server->port(), request);
        EXPECT_EQ(reply.status, 404) << request.left(60).toStdString();
        EXPECT_TRUE(reply.closed);
        EXPECT_TRUE(reply.body.isEmpty()) << request.left(60).toStdString();
    }
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(PhoneImportServerTest, GetAnswersTheForm)
{
    const Reply reply = exchange(server->port(), get("/" + token.toLatin1()));
    ASSERT_EQ(reply.status, 200);
    const QString page = QString::fromUtf8(reply.body);
    for (const char *part : {"<html lang=\"ru\">", "<meta charset=\"utf-8\">",
                             "content=\"width=device-width, initial-scale=1\"", "<title>zevi</title>", "<h1>zevi</h1>",
                             "background:#0B0B0C", "background:#C9A876", "<textarea id=\"link\" name=\"link\" autofocus>",
                             "method=\"post\""})
        EXPECT_TRUE(page.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(page.contains(QStringLiteral("<p><label for=\"link\">Вставьте ссылку на подписку. Она появится на устройстве.</label></p>")));
    EXPECT_TRUE(page.contains(QStringLiteral(">Отправить</button>")));
    EXPECT_TRUE(page.contains(QStringLiteral("action=\"/%1\"").arg(token)));
    EXPECT_TRUE(reply.head.contains("Content-Length: " + QByteArray::number(reply.body.size())));
    EXPECT_TRUE(exchange(server->port(), get(path() + "?from=camera")).body == reply.body);
}

TEST_F(PhoneImportServerTest, HeadAnswersLikeGetWithoutTheBody)
{
    const Reply form = exchange(server->port(), get(path()));
    const Reply head = exchange(server->port(), "HEAD " + path() + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_TRUE(head.body.isEmpty());
    EXPECT_TRUE(head.head.contains("Content-Length: " + QByteArray::number(form.body.size())));
}

TEST_F(PhoneImportServerTest, EveryRefusalIsAPage)
{
    const QByteArray p = path();
    struct Case {
        const char *name;
        QByteArray request;
        int status;
        const char *says;
    };
    const Case cases[] = {
        {"other method", "PUT " + p + " HTTP/1.1\r\nHost: x\r\n\r\n", 405, "Такой запрос страница не принимает"},
        {"HTTP/1.9", "GET " + p + " HTTP/1.9\r\nHost: x\r\n\r\n", 505, "не удалось прочитать"},
        {"folded header", "GET " + p + " HTTP/1.1\r\nHost: x\r\nX-A: a\r\n b\r\n\r\n", 400, "не удалось прочитать"},
        {"conflicting lengths", "POST " + p + " HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\nContent-Length: 7\r\n\r\nlink=x",
         400, "не удалось прочитать"},
        {"chunked body", "POST " + p + " HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nlink=x\r\n0\r\n\r\n",
         501, "не удалось прочитать"},
        {"announced body far over", "POST " + p + " HTTP/1.1\r\nHost: x\r\nContent-Length: 10000000\r\n\r\n", 413,
         "Слишком много текста"},
        {"headers over", "GET " + p + " HTTP/1.1\r\nX-Pad: " + QByteArray(PhoneImportServer::kMaxHeaderBytes, 'p') + "\r\n\r\n",
         431, "Слишком большой запрос"},
        {"headers over, never ended", "GET " + p + " HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'p'), 431,
         "Слишком большой запрос"},
        {"post without loading the form", post(token, "link=x"), 403, "Обновите страницу"},
    };
    for (const Case &c : cases) {
        const Reply reply = exchange(server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.closed) << c.name;
        expectPage(reply, c.name);
        EXPECT_TRUE(QString::fromUtf8(reply.body).contains(QString::fromUtf8(c.says))) << c.name;
    }
    EXPECT_TRUE(server->waitingLink().isEmpty());
}

TEST_F(PhoneImportServerTest, PostWaitsForTheDesktopWithTheTrimmedLink)
{
    struct Case {
        QByteArray body;
        QString link;        // empty: refused
        const char *masked;  // what the desktop shows
    };
    const Case cases[] = {
        {"link=%20%20https%3A%2F%2Fx.example%2Fsub%20", "https://x.example/sub", "x.example/••••••"},
        {"other=1&link=+vless%3A%2F%2Fa%40b.example%3A443%23%D0%9C%D0%BE%D0%B9+%E2%80%83", "vless://a@b.example:443#Мой",
         "vless://b.example"},
        {"link=", {}, nullptr},
        {"link=+%20%0D%0A%09", {}, nullptr},
        {"other=https%3A%2F%2Fx.example", {}, nullptr},
        {"", {}, nullptr},
        {"link=%E2%82", {}, nullptr},
        {"link=%zz", {}, nullptr},
    };
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    for (const Case &c : cases) {
        const Reply reply = send(c.body);
        const QString page = QString::fromUtf8(reply.body);
        EXPECT_FALSE(page.contains(QStringLiteral("example")) || page.contains(QStringLiteral("vless")));
        if (c.link.isEmpty()) {
            EXPECT_EQ(reply.status, 400) << c.body.toStdString();
            expectPage(reply, c.body.toStdString());
            EXPECT_TRUE(server->waitingLink().isEmpty());
            continue;
        }
        ASSERT_EQ(reply.status, 200) << c.body.toStdString();
        EXPECT_TRUE(page.contains(QStringLiteral("<h1>Готово</h1>")));
        EXPECT_TRUE(page.contains(QStringLiteral("<p>Ссылка получена и ждёт подтверждения на компьютере. Эту страницу можно "
                                                 "закрыть.</p>")));
        EXPECT_EQ(server->waitingLink(), QString::fromUtf8(c.masked));
        // Nothing is imported before the user says so.
        spin(50);
        EXPECT_EQ(links.count(), 0);
        server->acceptLink();
        ASSERT_EQ(links.count(), 1);
        EXPECT_EQ(links.takeFirst().at(0).toString(), c.link);
        EXPECT_TRUE(server->waitingLink().isEmpty());
        server->finishImport();
    }
}

TEST_F(PhoneImportServerTest, OneLinkWaitsAtATimeAndEachLoadSendsOne)
{
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    EXPECT_EQ(send("link=first").status, 200);
    ASSERT_EQ(server->waitingLink(), QStringLiteral("••••••"));

    // Anyone else, even with a fresh load, is told a link already waits; the first one stays.
    for (const Reply &second : {send("link=second"), send("link=second", kOtherPeer)}) {
        EXPECT_EQ(second.status, 409);
        expectPage(second, "second");
        EXPECT_TRUE(QString::fromUtf8(second.body).contains(QStringLiteral("Ссылка уже ждёт")));
    }
    server->declineLink();
    EXPECT_TRUE(server->waitingLink().isEmpty());
    EXPECT_EQ(links.count(), 0);

    // The 409s did not use up their loads; the first load was used by its post.
    EXPECT_EQ(exchange(server->port(), post(token, "link=again")).status, 200);
    server->declineLink();
    EXPECT_EQ(exchange(server->port(), post(token, "link=again")).status, 403);

    EXPECT_EQ(send("link=third").status, 200);
    server->acceptLink();
    ASSERT_EQ(links.count(), 1);
    EXPECT_TRUE(server->busy());
    // While it is imported, a phone hears so rather than nothing.
    EXPECT_EQ(send("link=fourth").status, 409);
    server->finishImport();
    EXPECT_EQ(exchange(server->port(), post(token, "link=fourth")).status, 200);
}

TEST_F(PhoneImportServerTest, OnlyTheAddressThatLoadedTheFormMayPost)
{
    EXPECT_EQ(exchange(server->port(), get(path())).status, 200);
    const Reply stranger = exchange(server->port(), post(token, "link=https%3A%2F%2Fevil.example%2Fs"), 3000, kOtherPeer);
    EXPECT_EQ(stranger.status, 403);
    expectPage(stranger, "stranger");
    EXPECT_TRUE(server->waitingLink().isEmpty());

    EXPECT_EQ(exchange(server->port(), post(token, "link=https%3A%2F%2Fmine.example%2Fs")).status, 200);
    EXPECT_EQ(server->waitingLink(), QStringLiteral("mine.example/••••••"));
}

TEST_F(PhoneImportServerTest, TheLargestBodyIsTakenOneByteMoreIsNot)
{
    const QByteArray largest = "link=" + QByteArray(PhoneImportServer::kMaxBodyBytes - 5, 'a');
    const Reply over = send(largest + 'a');
    EXPECT_EQ(over.status, 413);
    expectPage(over, "over");
    EXPECT_TRUE(server->waitingLink().isEmpty());
    EXPECT_EQ(send(largest).status, 200);
    EXPECT_FALSE(server->waitingLink().isEmpty());
}

TEST_F(PhoneImportServerTest, SilentAndSlowConnectionsAreDropped)
{
    server->setHeaderTimeoutMs(300);
    server->setRequestTimeoutMs(1200);
    struct Case {
        QByteArray sent;
        int atLeastMs;
        int underMs;
    };
    const Case cases[] = {
        {QByteArray(), 250, 1000},
        {"GET /", 250, 1000},
        {"GET " + path() + " HTTP/1.1\r\nHost: x\r\n", 250, 1000},
        // With its head complete a slow body has the longer time.
        {post(token, "link=abc").chopped(2), 1100, 2500},
    };
    for (const Case &c : cases) {
        QElapsedTimer clock;
        clock.start();
        const Reply reply = exchange(server->port(), c.sent, 4000);
        EXPECT_TRUE(reply.closed) << c.sent.toStdString();
        EXPECT_EQ(reply.status, 0) << c.sent.toStdString();
        EXPECT_GE(clock.elapsed(), c.atLeastMs) << c.sent.toStdString();
        EXPECT_LT(clock.elapsed(), c.underMs) << c.sent.toStdString();
    }
}

TEST_F(PhoneImportServerTest, ConnectionsBeyondTheCapsAreClosedAtOnce)
{
    server->setHeaderTimeoutMs(60000);
    server->setRequestTimeoutMs(60000);
    server->setMaxConnections(3);
    // Two places per address: a third from 127.0.0.1 is closed without a word.
    QTcpSocket held[3];
    for (QTcpSocket &socket : held) {
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        if (&socket != &held[2]) {
            ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 2000));
        }
    }
    EXPECT_TRUE(waitUntil([&] { return held[2].state() == QAbstractSocket::UnconnectedState; }, 1000));
    EXPECT_EQ(held[2].bytesAvailable(), 0);
    EXPECT_EQ(held[0].state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(held[1].state(), QAbstractSocket::ConnectedState);

    // The last of the three places overall goes to another address; a fourth connection gets none.
    QTcpSocket other;
    other.bind(kOtherPeer, 0);
    other.connectToHost(QHostAddress::LocalHost, server->port());
    ASSERT_TRUE(waitUntil([&] { return other.state() == QAbstractSocket::ConnectedState; }, 2000));
    spin(50);
    QElapsedTimer clock;
    clock.start();
    const Reply refused = exchange(server->port(), get(path()), 3000, QHostAddress(QStringLiteral("127.0.0.3")));
    EXPECT_EQ(refused.status, 0);
    EXPECT_TRUE(refused.closed);
    EXPECT_LT(clock.elapsed(), 400);

    held[0].abort();
    spin(50);
    EXPECT_EQ(exchange(server->port(), get(path()), 3000, QHostAddress(QStringLiteral("127.0.0.3"))).status, 200);
    EXPECT_EQ(held[1].state(), QAbstractSocket::ConnectedState);
}

TEST_F(PhoneImportServerTest, SlowSendersFromOneAddressDoNotBlockAnother)
{
    server->setHeaderTimeoutMs(60000);
    server->setRequestTimeoutMs(60000);
    // Slowloris: many connections from one address, a byte now and then on each.
    std::vector<std::unique_ptr<QTcpSocket>> slow;
    for (int i = 0; i < 12; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server->port());
        slow.push_back(std::move(socket));
    }
    QTimer drip;
    QObject::connect(&drip, &QTimer::timeout, [&] {
        for (auto &socket : slow)
            if (socket->state() == QAbstractSocket::ConnectedState)
                socket->write("G");
    });
    drip.start(100);
    spin(300);

    const Reply form = exchange(server->port(), get(path()), 3000, kOtherPeer);
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(exchange(server->port(), post(token, "link=https%3A%2F%2Fx.example%2Fs"), 3000, kOtherPeer).status, 200);
    EXPECT_EQ(server->waitingLink(), QStringLiteral("x.example/••••••"));
}

// The child opens `count` connections from 127.0.0.1 and holds them until the parent closes its
// end of `hold`; it writes how many it opened to `ready`.
pid_t floodFromChild(quint16 port, int count, const int (&ready)[2], const int (&hold)[2])
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    close(ready[0]);
    close(hold[1]);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int opened = 0;
    for (int i = 0; i < count; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        if (fd < 0)
            break;
        if (connect(fd, reinterpret_cast<const sockaddr *>(&target), sizeof target) == 0)
            ++opened;
    }
    (void)!write(ready[1], &opened, sizeof opened);
    char byte;
    (void)!read(hold[0], &byte, 1);
    _exit(0);
}

TEST_F(PhoneImportServerTest, AFloodOfConnectionsCostsNoDescriptorsAndThePhoneIsServed)
{
    server->setHeaderTimeoutMs(60000);
    server->setRequestTimeoutMs(60000);
    const int before = openDescriptors();
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe2(ready, O_NONBLOCK | O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    constexpr int kFlood = 2000;
    const pid_t child = floodFromChild(server->port(), kFlood, ready, hold);
    ASSERT_GT(child, 0);
    close(ready[1]);
    close(hold[0]);

    int opened = -1;
    int most = 0;
    bool done = false;
    waitUntil([&] {
        most = std::max(most, openDescriptors());
        done = done || read(ready[0], &opened, sizeof opened) == sizeof opened;
        return done;
    }, 120000);
    spin(200);
    most = std::max(most, openDescriptors());
    // The phone, on its own address, while the flood's connections are still open.
    const Reply form = exchange(server->port(), get(path()), 3000, kOtherPeer);
    const Reply sent = exchange(server->port(), post(token, "link=https%3A%2F%2Fx.example%2Fs"), 3000, kOtherPeer);
    close(hold[1]);
    close(ready[0]);
    int status = 0;
    waitpid(child, &status, 0);

    ASSERT_TRUE(done);
    EXPECT_EQ(opened, kFlood);
    // Two silent connections of the flood keep their places; every other one was closed at once.
    EXPECT_LE(most - before, 8) << "before " << before << ", at most " << most;
    EXPECT_EQ(form.status, 200);
    EXPECT_EQ(sent.status, 200);
    EXPECT_EQ(server->waitingLink(), QStringLiteral("x.example/••••••"));
}

TEST_F(PhoneImportServerTest, ThePageClosesAfterItsTimeAndStartsAgainFresh)
{
    server->setLifetimeMs(300);
    server->_start();
    const QString oldToken = server->token();
    const quint16 oldPort = server->port();
    ASSERT_NE(oldPort, 0);
    EXPECT_FALSE(server->expired());
    QSignalSpy changes(server.get(), &PhoneImportServer::stateChanged);

    ASSERT_TRUE(waitUntil([&] { return server->expired(); }, 3000));
    EXPECT_GE(changes.count(), 1);
    EXPECT_TRUE(server->address().isEmpty());
    EXPECT_TRUE(server->error().isEmpty());
    EXPECT_FALSE(zevi::test::acceptsConnections(oldPort));

    server->setLifetimeMs(PhoneImportServer::kDefaultLifetimeMs);
    server->_start();
    EXPECT_FALSE(server->expired());
    EXPECT_NE(server->token(), oldToken);
    EXPECT_NE(server->port(), oldPort);
    EXPECT_EQ(exchange(server->port(), get("/" + server->token().toLatin1())).status, 200);
}

TEST_F(PhoneImportServerTest, DestroyingTheServerClosesThePortAndItsConnections)
{
    const quint16 port = server->port();
    QTcpSocket open;
    bool dropped = false;
    QObject::connect(&open, &QTcpSocket::disconnected, [&] { dropped = true; });
    open.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return open.state() == QAbstractSocket::ConnectedState; }, 2000));
    spin(50);

    server.reset();
    EXPECT_TRUE(waitUntil([&] { return dropped; }, 2000));
    EXPECT_FALSE(zevi::test::acceptsConnections(port));
}

TEST(QrCode, EncodesTheAddressWithFinderPatterns)
{
    EXPECT_EQ(zevi::encodeQr({}).size, 0);
    const zevi::QrMatrix matrix = zevi::encodeQr(QStringLiteral("http://192.168.1.23:45678/0123456789abcdef"));
    ASSERT_GE(matrix.size, 21);
    EXPECT_EQ((matrix.size - 21) % 4, 0);
    // Each corner but the bottom right carries the 7×7 finder: a dark ring, a light ring, a dark 3×3 centre.
    for (const auto &[ox, oy] : {std::pair{0, 0}, std::pair{matrix.size - 7, 0}, std::pair{0, matrix.size - 7}}) {
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 7; ++x) {
                const int ring = std::min({x, y, 6 - x, 6 - y});
                EXPECT_EQ(matrix.dark(ox + x, oy + y), ring != 1) << ox << "," << oy << " " << x << "," << y;
            }
        }
    }
}
