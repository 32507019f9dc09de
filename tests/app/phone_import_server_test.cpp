// The phone-import page server, spoken to over real sockets on 127.0.0.1.

#include "support/loopback_net.h"
#include "support/wait_until.h"
#include "ui/phone_import_qr.h"
#include "ui/phone_import_server.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>

#include <gtest/gtest.h>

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

// Sends `request` and reads until the server closes the connection.
Reply exchange(quint16 port, const QByteArray &request, int timeoutMs = 3000)
{
    Reply reply;
    QTcpSocket socket;
    QByteArray data;
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { data += socket.readAll(); });
    QObject::connect(&socket, &QTcpSocket::disconnected, [&] { reply.closed = true; });
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, timeoutMs))
        return reply;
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

class PhoneImportServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<PhoneImportServer>();
        server->setInterfaceSource(homeNetwork);
        server->_start();
        ASSERT_NE(server->port(), 0) << server->error().toStdString();
        token = server->token();
    }
    void TearDown() override { server.reset(); }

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
    server._start();
    const QString first = server.token();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{16}$")).match(first).hasMatch()) << first.toStdString();
    EXPECT_EQ(server.address(), QStringLiteral("http://%1:%2/%3").arg(kHomeIp).arg(server.port()).arg(first));
    EXPECT_TRUE(server.error().isEmpty());

    server._start();
    EXPECT_NE(server.token(), first);
    EXPECT_EQ(exchange(server.port(), get("/" + first.toLatin1())).status, 404);
}

TEST(PhoneImportStart, WithoutAPrivateAddressShowsTheNoNetworkText)
{
    PhoneImportServer server;
    server.setInterfaceSource([] { return QList<NetworkInterfaceEntry>{{"tun0", {QHostAddress("10.8.0.2")}}}; });
    server._start();
    EXPECT_EQ(server.error(), QStringLiteral("Устройство не подключено к локальной сети"));
    EXPECT_TRUE(server.address().isEmpty());
    EXPECT_EQ(server.port(), 0);
}

TEST_F(PhoneImportServerTest, OnlyTheTokenPathIsServed)
{
    const QByteArray path = "/" + token.toLatin1();
    struct Case {
        QByteArray request;
        int status;
    };
    const Case cases[] = {
        {get("/"), 404},
        {get("/0123456789abcdef"), 404},
        {get(path + "0"), 404},
        {get(path.left(path.size() - 1)), 404},
        {"POST / HTTP/1.1\r\nContent-Length: 6\r\n\r\nlink=x", 404},
        {get(path), 200},
        {get(path + "?from=camera"), 200},
        {"PUT " + path + " HTTP/1.1\r\n\r\n", 405},
        {"nonsense\r\n\r\n", 400},
    };
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    for (const Case &c : cases) {
        const Reply reply = exchange(server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.request.toStdString();
        EXPECT_TRUE(reply.closed);
        EXPECT_TRUE(reply.head.contains("\r\nContent-Type: text/html; charset=utf-8")) << c.request.toStdString();
        if (c.status != 200) {
            EXPECT_TRUE(reply.body.isEmpty()) << c.request.toStdString();
        }
    }
    spin(50);
    EXPECT_EQ(links.count(), 0);
}

TEST_F(PhoneImportServerTest, GetAnswersTheForm)
{
    const Reply reply = exchange(server->port(), get("/" + token.toLatin1()));
    ASSERT_EQ(reply.status, 200);
    const QString page = QString::fromUtf8(reply.body);
    for (const char *part : {"<html lang=\"ru\">", "<meta charset=\"utf-8\">",
                             "content=\"width=device-width, initial-scale=1\"", "<title>zevi</title>", "<h1>zevi</h1>",
                             "background:#0B0B0C", "background:#C9A876", "<textarea name=\"link\" autofocus>",
                             "method=\"post\""})
        EXPECT_TRUE(page.contains(QString::fromUtf8(part))) << part;
    EXPECT_TRUE(page.contains(QStringLiteral("<p>Вставьте ссылку на подписку. Она появится на устройстве.</p>")));
    EXPECT_TRUE(page.contains(QStringLiteral(">Отправить</button>")));
    EXPECT_TRUE(page.contains(QStringLiteral("action=\"/%1\"").arg(token)));
    EXPECT_TRUE(reply.head.contains("Content-Length: " + QByteArray::number(reply.body.size())));
}

TEST_F(PhoneImportServerTest, PostConfirmsAndHandsOverTheTrimmedLink)
{
    struct Case {
        QByteArray body;
        QString link;  // empty: nothing handed over
    };
    const Case cases[] = {
        {"link=%20%20https%3A%2F%2Fx.example%2Fsub%20", "https://x.example/sub"},
        {"other=1&link=+vless%3A%2F%2Fa%40b%3A443%23%D0%9C%D0%BE%D0%B9+%E2%80%83", "vless://a@b:443#Мой"},
        {"link=", ""},
        {"link=+%20%0D%0A%09", ""},
        {"other=https%3A%2F%2Fx.example", ""},
        {"", ""},
    };
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    for (const Case &c : cases) {
        links.clear();
        const Reply reply = exchange(server->port(), post(token, c.body));
        ASSERT_EQ(reply.status, 200) << c.body.toStdString();
        const QString page = QString::fromUtf8(reply.body);
        EXPECT_TRUE(page.contains(QStringLiteral("<h1>Готово</h1>")));
        EXPECT_TRUE(page.contains(QStringLiteral("<p>Ссылка отправлена. Эту страницу можно закрыть.</p>")));
        EXPECT_FALSE(page.contains(QStringLiteral("example")) || page.contains(QStringLiteral("vless")));
        if (c.link.isEmpty()) {
            spin(50);
            EXPECT_EQ(links.count(), 0) << c.body.toStdString();
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return links.count() == 1; }, 2000)) << c.body.toStdString();
        EXPECT_EQ(links.at(0).at(0).toString(), c.link);
        server->finishImport();
    }
}

TEST_F(PhoneImportServerTest, OneImportAtATime)
{
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    EXPECT_EQ(exchange(server->port(), post(token, "link=first")).status, 200);
    ASSERT_TRUE(waitUntil([&] { return links.count() == 1; }, 2000));
    EXPECT_TRUE(server->busy());

    EXPECT_EQ(exchange(server->port(), post(token, "link=second")).status, 200);
    spin(50);
    EXPECT_EQ(links.count(), 1);

    server->finishImport();
    EXPECT_FALSE(server->busy());
    EXPECT_EQ(exchange(server->port(), post(token, "link=third")).status, 200);
    ASSERT_TRUE(waitUntil([&] { return links.count() == 2; }, 2000));
    EXPECT_EQ(links.at(1).at(0).toString(), QStringLiteral("third"));
}

TEST_F(PhoneImportServerTest, OversizedRequestsAreRefused)
{
    const QByteArray path = "/" + token.toLatin1();
    const QByteArray largestBody = "link=" + QByteArray(PhoneImportServer::kMaxBodyBytes - 5, 'a');
    struct Case {
        const char *name;
        QByteArray request;
        int status;
        bool imported;
    };
    const Case cases[] = {
        {"largest body", post(token, largestBody), 200, true},
        {"body one byte over", post(token, largestBody + 'a'), 413, false},
        {"announced body far over", "POST " + path + " HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n", 413, false},
        {"headers over", "GET " + path + " HTTP/1.1\r\nX-Pad: " + QByteArray(PhoneImportServer::kMaxHeaderBytes, 'p') + "\r\n\r\n",
         431, false},
        {"headers over, never ended", "GET " + path + " HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'p'), 431, false},
        {"chunked body", "POST " + path + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nlink=x\r\n0\r\n\r\n", 501, false},
    };
    QSignalSpy links(server.get(), &PhoneImportServer::linkReceived);
    for (const Case &c : cases) {
        links.clear();
        const Reply reply = exchange(server->port(), c.request);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.closed) << c.name;
        spin(50);
        EXPECT_EQ(links.count(), c.imported ? 1 : 0) << c.name;
        server->finishImport();
    }
}

TEST_F(PhoneImportServerTest, SilentAndSlowConnectionsAreDropped)
{
    server->setRequestTimeoutMs(300);
    for (const QByteArray &partial : {QByteArray(), QByteArray("GET /"), post(token, "link=abc").chopped(2)}) {
        QElapsedTimer clock;
        clock.start();
        const Reply reply = exchange(server->port(), partial, 3000);
        EXPECT_TRUE(reply.closed) << partial.toStdString();
        EXPECT_EQ(reply.status, 0) << partial.toStdString();
        EXPECT_GE(clock.elapsed(), 250);
        EXPECT_LT(clock.elapsed(), 2500);
    }
}

TEST_F(PhoneImportServerTest, ConnectionsBeyondTheCapAreTurnedAway)
{
    server->setMaxConnections(2);
    QTcpSocket silent[2];
    for (QTcpSocket &socket : silent) {
        socket.connectToHost(QHostAddress::LocalHost, server->port());
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }, 2000));
    }
    spin(50);
    EXPECT_EQ(exchange(server->port(), get("/" + token.toLatin1())).status, 503);

    silent[0].abort();
    spin(50);
    EXPECT_EQ(exchange(server->port(), get("/" + token.toLatin1())).status, 200);
    EXPECT_EQ(silent[1].state(), QAbstractSocket::ConnectedState);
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
