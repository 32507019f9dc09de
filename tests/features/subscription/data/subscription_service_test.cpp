#include "features/subscription/data/subscription_service.h"

#include "features/subscription/domain/sub_parser.h"
#include "support/loopback_net.h"
#include "support/test_certificates.h"
#include "support/test_http_server.h"

#include <QCryptographicHash>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <netdb.h>
#include <sys/socket.h>

#include <functional>
#include <memory>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zevi {
namespace {

using test::TestCertificates;
using test::TestHeaders;
using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;
using namespace std::chrono_literals;

const QString kNotFound = QStringLiteral("Подписка не найдена. Проверьте ссылку или получите новую у вашего сервиса");
const QString kDeviceLimit = QStringLiteral("Достигнут лимит устройств. Удалите устройство у поставщика подписки.");
const QString kUnsupported = QStringLiteral("Формат подписки не поддерживается");
const QString kNoServers = QStringLiteral("Подписка не содержит доступных серверов");
const QString kDnsFailure = QStringLiteral(
    "Не удалось найти сервер подписки. Проверьте интернет. Если включён другой VPN или «Частный DNS», отключите их и повторите");
const QString kNoAnswer = QStringLiteral("Сервер подписки не отвечает. Попробуйте другую сеть: Wi-Fi или мобильный интернет");
const QString kTlsFailure = QStringLiteral("Не удалось установить защищённое соединение с сервером подписки. Попробуйте другую сеть");
const QString kNoConnection = QStringLiteral("Нет связи с сервером подписки. Проверьте интернет и повторите");
const QString kFileUnavailable = QStringLiteral("Файл недоступен");

// Made-up names under a reserved top-level domain: the system resolver must fail for them.
const QString kPanelHost = QStringLiteral("panel.zevi.invalid");

const QByteArray kLinkA = "vless://0f6c1a52-8a47-4f0e-9d51-3a2b7c9e4d10@203.0.113.10:443?security=tls&type=tcp&sni=a.example#Amsterdam";
const QByteArray kLinkB = "trojan://secret@203.0.113.11:443?sni=b.example#Frankfurt";
const QByteArray kPlaceholder = "vless://0f6c1a52-8a47-4f0e-9d51-3a2b7c9e4d10@0.0.0.0:1?type=tcp#"
    + QUrl::toPercentEncoding(QStringLiteral("🚫 Подписка истекла, продлите её"));

struct Outcome {
    bool ok = false;
    QString message;         // of a SubscriptionException
    std::string unexpected;  // any other failure
    QString text;            // what getText gave
};

std::ostream &operator<<(std::ostream &out, const Outcome &outcome)
{
    if (outcome.ok)
        return out << "success";
    if (!outcome.unexpected.empty())
        return out << "unexpected failure: " << outcome.unexpected;
    return out << "failure: " << outcome.message.toStdString();
}

// QCoro::waitFor never returns when the task throws, so failures are turned into values first.
Outcome settle(QCoro::Task<void> task)
{
    auto run = [](QCoro::Task<void> pending) -> QCoro::Task<Outcome> {
        try {
            co_await std::move(pending);
            co_return Outcome{.ok = true};
        } catch (const SubscriptionException &error) {
            co_return Outcome{.message = error.message()};
        } catch (const std::exception &error) {
            co_return Outcome{.unexpected = error.what()};
        }
    };
    return QCoro::waitFor(run(std::move(task)));
}

Outcome settle(QCoro::Task<QString> task)
{
    auto run = [](QCoro::Task<QString> pending) -> QCoro::Task<Outcome> {
        try {
            QString text = co_await std::move(pending);
            co_return Outcome{.ok = true, .text = text};
        } catch (const SubscriptionException &error) {
            co_return Outcome{.message = error.message()};
        } catch (const std::exception &error) {
            co_return Outcome{.unexpected = error.what()};
        }
    };
    return QCoro::waitFor(run(std::move(task)));
}

bool systemResolves(const QString &host)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = ::getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found);
    if (found)
        ::freeaddrinfo(found);
    return rc == 0;
}

QString sha256(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QByteArray base64(const QString &text)
{
    return text.toUtf8().toBase64();
}

QByteArray dohAnswer(const QStringList &addresses)
{
    QByteArray answer = R"({"Status":0,"Answer":[{"name":"panel.zevi.invalid.","type":5,"TTL":60,"data":"edge.zevi.invalid."})";
    for (const QString &address : addresses)
        answer += R"(,{"name":"edge.zevi.invalid.","type":1,"TTL":60,"data":")" + address.toLatin1() + "\"}";
    return answer + "]}";
}

DeviceHeaders device()
{
    return {.userAgent = QStringLiteral("zevi/1.6.0"),
            .hwid = QStringLiteral("hw-123"),
            .os = QStringLiteral("Linux"),
            .osVersion = QStringLiteral("Debian 12"),
            .model = QStringLiteral("ThinkPad")};
}

Subscription subscriptionAt(const QString &url)
{
    Subscription subscription;
    subscription.id = QStringLiteral("1700000000000");
    subscription.title = QStringLiteral("Прежнее имя");
    subscription.url = url;
    return subscription;
}

class RemnawaveSourceTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        authority = new TestCertificates;
        panelCertificate = authority->issue({kPanelHost, QStringLiteral("127.0.0.1")});
        strangerCertificate = authority->issue({QStringLiteral("other.zevi.invalid")});
        resolverCertificate = authority->issue({QStringLiteral("127.0.0.1")});
        HttpClient::setCaBundleForTests(authority->authorityPath());
    }
    static void TearDownTestSuite()
    {
        HttpClient::setCaBundleForTests({});
        delete authority;
        authority = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(authority->ok()) << authority->error().toStdString(); }
    void TearDown() override { Providers::setList({}); }

    // An HTTPS server on 127.0.0.1 with a certificate of the test authority.
    std::unique_ptr<TestHttpServer> serve(TestHttpServer::Handler handler,
                                          const TestCertificates::Issued &certificate = panelCertificate)
    {
        auto server = std::make_unique<TestHttpServer>(std::move(handler));
        EXPECT_TRUE(server->useTls(certificate.certificatePath, certificate.keyPath));
        EXPECT_TRUE(server->listenOnLoopback());
        return server;
    }
    std::unique_ptr<TestHttpServer> panel(TestHttpReply reply)
    {
        return serve([reply](const TestHttpRequest &) { return reply; });
    }
    std::unique_ptr<TestHttpServer> resolver(QByteArray answer)
    {
        return serve([answer](const TestHttpRequest &) { return TestHttpReply{.body = answer}; }, resolverCertificate);
    }

    static QString deadResolver() { return QStringLiteral("https://127.0.0.1:%1/dns-query").arg(test::freeLoopbackPort()); }

    // Short limits: every server here is on loopback.
    static RemnawaveSourceOptions quick(QStringList resolvers = {deadResolver()})
    {
        RemnawaveSourceOptions options;
        options.connectTimeout = 2s;
        options.receiveTimeout = 500ms;
        options.doh.resolvers = std::move(resolvers);
        options.doh.connectTimeout = 500ms;
        options.doh.answerTimeout = 500ms;
        return options;
    }

    static inline TestCertificates *authority = nullptr;
    static inline TestCertificates::Issued panelCertificate;
    static inline TestCertificates::Issued strangerCertificate;
    static inline TestCertificates::Issued resolverCertificate;
};

TEST(NormalizeUrl, PutsHttpsInFrontOnlyWhenNoSchemeIsGiven)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("  panel.example.com/api/sub/abc \n"), QStringLiteral("https://panel.example.com/api/sub/abc")},
        {QStringLiteral("HTTP://Panel.Example.com/sub"), QStringLiteral("HTTP://Panel.Example.com/sub")},
        {QStringLiteral("\uFEFFhttps://panel.example.com"), QStringLiteral("https://panel.example.com")},
        {QStringLiteral("HttpS://panel.example.com"), QStringLiteral("HttpS://panel.example.com")},
        {QStringLiteral("ftp://panel.example.com"), QStringLiteral("https://ftp://panel.example.com")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(RemnawaveSource::normalizeUrl(input), expected) << input.toStdString();
}

TEST(DeviceHeadersJson, KeepsTheStoredKeysInOrder)
{
    const DeviceHeaders partial{.userAgent = QStringLiteral("Happ/4.13"), .os = QStringLiteral("Linux")};
    EXPECT_EQ(partial.toJson().dump(), R"({"ua":"Happ/4.13","hwid":null,"os":"Linux","ver":null,"model":null})");

    const std::optional<DeviceHeaders> back = DeviceHeaders::fromJson(device().toJson());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->toJson(), device().toJson());

    EXPECT_FALSE(DeviceHeaders::fromJson(Json::parse(R"({"hwid":"x"})")).has_value());
    EXPECT_FALSE(DeviceHeaders::fromJson(Json::parse(R"(["ua"])")).has_value());
    const std::optional<DeviceHeaders> odd = DeviceHeaders::fromJson(Json::parse(R"({"ua":"zevi/1.6.0","hwid":5,"model":"X"})"));
    ASSERT_TRUE(odd.has_value());
    EXPECT_FALSE(odd->hwid.has_value());
    EXPECT_EQ(odd->model, "X");
}

TEST_F(RemnawaveSourceTest, FillsTheSubscriptionFromThePanelsAnswer)
{
    const QByteArray routing = "https://routing.zevi.invalid/rules/" + base64(R"({"DirectSites":["geosite:private"]})");
    const QByteArray body = "#support-url: https://body.example/help\n#sub-info-text: Привет\n#profile-update-interval: 48\n"
        + kLinkA + "\n" + kPlaceholder + "\n" + kLinkB + "\n";
    auto server = panel({.headers = {{"subscription-userinfo", "upload=100; download=200; total=1000; expire=1900000000"},
                                     {"Profile-Title", "base64:" + base64(QStringLiteral("Мой VPN 🚀\nвторая строка"))},
                                     {"profile-update-interval", "6"},
                                     {"support-url", "https://t.me/help"},
                                     {"profile-web-page-url", "https://panel.example/me"},
                                     {"announce", "base64:" + base64(QStringLiteral("Скидка 50%"))},
                                     {"routing", routing},
                                     {"providerid", "acme"},
                                     {"Mux-Enable", "1"},
                                     {"x-not-a-parameter", "dropped"}},
                         .body = body});
    Subscription subscription = subscriptionAt(server->baseUrl() + "/api/sub/abc");
    // The user renamed the first server earlier; the edit must survive the refresh.
    const QString editedId = parseSubscriptionBody(QString::fromUtf8(kLinkA)).at(0).id();
    subscription.overrides[toStd(editedId)] = Json{{"name", "Мой сервер"}, {"outbound", Json{{"protocol", "vless"}}}};

    RemnawaveSource source(quick());
    const Outcome outcome = settle(source.fetch(subscription, device()));
    ASSERT_TRUE(outcome.ok) << outcome;

    ASSERT_EQ(subscription.servers.size(), 2u);
    EXPECT_EQ(subscription.servers[0].remark, "Мой сервер");
    EXPECT_EQ(subscription.servers[1].remark, "Frankfurt");
    ASSERT_TRUE(subscription.updatedAt.has_value());
    EXPECT_LE(subscription.updatedAt->secsTo(QDateTime::currentDateTime()), 60);
    EXPECT_EQ(subscription.userInfo.upload, 100);
    EXPECT_EQ(subscription.userInfo.download, 200);
    EXPECT_EQ(subscription.userInfo.total, 1000);
    EXPECT_EQ(subscription.userInfo.expire, 1900000000);
    EXPECT_EQ(subscription.title, "Мой VPN");
    EXPECT_EQ(subscription.announce, "Скидка 50%");
    EXPECT_EQ(subscription.supportUrl, "https://t.me/help");
    EXPECT_EQ(subscription.webUrl, "https://panel.example/me");
    EXPECT_EQ(subscription.updateHours, 6);
    EXPECT_EQ(subscription.routingHeader, QString::fromLatin1(routing));
    ASSERT_TRUE(subscription.routing().has_value());
    EXPECT_EQ(subscription.routing()->directSites, QStringList{"geosite:private"});

    // Body parameters, each replaced by the header of the same name; other headers dropped.
    EXPECT_EQ(subscription.params.raw("support-url"), "https://t.me/help");
    EXPECT_EQ(subscription.params.text("sub-info-text"), "Привет");
    EXPECT_EQ(subscription.params.raw("profile-update-interval"), "6");
    EXPECT_EQ(subscription.params.raw("providerid"), "acme");
    EXPECT_EQ(subscription.params.flag("mux-enable"), true);
    EXPECT_FALSE(subscription.params.raw("x-not-a-parameter").has_value());
    // Not a recognised provider: the address stays.
    EXPECT_EQ(subscription.url, server->baseUrl() + "/api/sub/abc");
}

TEST_F(RemnawaveSourceTest, SendsTheDeviceHeadersThatArePresent)
{
    struct Case {
        const char *name;
        DeviceHeaders device;
        TestHeaders expected;  // in this order
        QList<QByteArray> absent;
    };
    const Case cases[] = {
        {"every field", device(),
         {{"User-Agent", "zevi/1.6.0"}, {"Accept", "*/*"}, {"x-hwid", "hw-123"}, {"x-device-os", "Linux"},
          {"x-ver-os", "Debian 12"}, {"x-device-model", "ThinkPad"}},
         {}},
        {"user agent only", {.userAgent = QStringLiteral("Happ/4.13")},
         {{"User-Agent", "Happ/4.13"}, {"Accept", "*/*"}},
         {"x-hwid", "x-device-os", "x-ver-os", "x-device-model"}},
        // A line break in a value must not start a header of its own.
        {"line break in a value", {.userAgent = QStringLiteral("zevi/1.6.0"), .hwid = QStringLiteral("hw\r\nX-Injected: 1")},
         {{"User-Agent", "zevi/1.6.0"}, {"Accept", "*/*"}, {"x-hwid", "hwX-Injected: 1"}},
         {"X-Injected"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = panel({.body = kLinkA});
        Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
        RemnawaveSource source(quick());
        ASSERT_TRUE(settle(source.fetch(subscription, c.device)).ok);

        ASSERT_EQ(server->requests().size(), 1);
        const TestHttpRequest &request = server->requests()[0];
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/sub");
        TestHeaders sent;
        for (const auto &header : request.headers) {
            for (const auto &wanted : c.expected) {
                if (header.first.compare(wanted.first, Qt::CaseInsensitive) == 0)
                    sent.append(header);
            }
        }
        EXPECT_EQ(sent, c.expected);
        for (const QByteArray &name : c.absent)
            EXPECT_FALSE(request.header(name).has_value()) << name.toStdString();
    }
}

TEST_F(RemnawaveSourceTest, ReadsTheTitleFromTheHeaderOrElseTheBody)
{
    struct Case {
        const char *name;
        TestHeaders headers;
        QByteArray bodyComments;
        QString title;
        std::optional<QString> announce;
    };
    const Case cases[] = {
        {"raw UTF-8 header", {{"profile-title", "Мой VPN"}, {"announce", "Всё хорошо"}}, "", "Мой VPN", "Всё хорошо"},
        {"base64 header, two lines", {{"profile-title", "base64:" + base64("Первая\nВторая")}}, "", "Первая", {}},
        {"URL-safe base64 without fill", {{"profile-title", "base64:" + QString("Ключ?>").toUtf8().toBase64(
                                                                 QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)}},
         "", "Ключ?>", {}},
        {"body parameters when the headers are absent", {},
         "#profile-title: base64:" + base64("Из тела") + "\n#announce: Новость\n", "Из тела", "Новость"},
        // Bytes that are not UTF-8 are kept as they came.
        {"Latin-1 header", {{"profile-title", "Caf\xe9"}}, "", "Café", {}},
        // A present header wins even when it cannot be decoded: nothing changes.
        {"undecodable base64 header", {{"profile-title", "base64:@@@"}, {"announce", "base64:@@@"}},
         "#profile-title: Из тела\n#announce: Новость\n", "Прежнее имя", "Новость"},
        {"emoji only", {{"profile-title", "🚀"}}, "", "Прежнее имя", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = panel({.headers = c.headers, .body = c.bodyComments + kLinkA});
        Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        ASSERT_TRUE(outcome.ok) << outcome;
        EXPECT_EQ(subscription.title, c.title);
        EXPECT_EQ(subscription.announce, c.announce);
    }
}

// An interval of 0 or less is no interval: the panel leaves the schedule to the client.
TEST_F(RemnawaveSourceTest, UpdateIntervalMustBePositive)
{
    struct Case {
        const char *name;
        TestHeaders headers;
        QByteArray bodyComments;
        std::optional<int> hours;
    };
    const Case cases[] = {
        {"header", {{"profile-update-interval", "12"}}, "", 12},
        {"zero header", {{"profile-update-interval", "0"}}, "", std::nullopt},
        {"negative header", {{"profile-update-interval", "-3"}}, "", std::nullopt},
        {"zero in the body", {}, "#profile-update-interval: 0\n", std::nullopt},
        {"zero header, the body's interval", {{"profile-update-interval", "0"}}, "#profile-update-interval: 24\n", 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = panel({.headers = c.headers, .body = c.bodyComments + kLinkA});
        Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
        subscription.updateHours = 5;
        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        ASSERT_TRUE(outcome.ok) << outcome;
        EXPECT_EQ(subscription.updateHours, c.hours);
    }
}

TEST_F(RemnawaveSourceTest, RefusedAnswersLeaveTheSubscriptionUntouched)
{
    struct Case {
        const char *name;
        TestHttpReply reply;
        QString message;
    };
    const Case cases[] = {
        {"404", {.status = 404, .body = kLinkA}, kNotFound},
        {"502", {.status = 502, .body = kLinkA}, kNotFound},
        {"403", {.status = 403, .body = kLinkA},
         QStringLiteral("Сервер подписки временно недоступен (код 403). Повторите позже")},
        {"empty body", {.body = " \r\n"}, kNoServers},
        {"placeholder notice", {.body = kPlaceholder}, QStringLiteral("Подписка истекла, продлите её")},
        {"placeholder of emoji only", {.body = kPlaceholder.left(kPlaceholder.indexOf('#')) + "#%F0%9F%9A%AB"}, kNoServers},
        {"unreadable text", {.body = "<html>Welcome</html>"}, kUnsupported},
        {"broken core document", {.body = R"({"outbounds": 5})"}, kUnsupported},
        {"all devices in use", {.headers = {{"x-hwid-max-devices-reached", "true"}}, .body = kLinkA}, kDeviceLimit},
        {"device limit with placeholders only", {.headers = {{"x-hwid-limit", "true"}}, .body = kPlaceholder}, kDeviceLimit},
        {"device limit with no servers", {.headers = {{"x-hwid-limit", "true"}}}, kDeviceLimit},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = panel(c.reply);
        Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
        subscription.servers = parseSubscriptionBody(QString::fromUtf8(kLinkB));
        subscription.params.set("providerid", "acme");
        const Json before = subscription.toJson();

        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        EXPECT_EQ(outcome.message, c.message) << outcome;
        EXPECT_EQ(subscription.toJson(), before);
        EXPECT_EQ(server->requests().size(), 1);
    }
}

TEST_F(RemnawaveSourceTest, DeviceLimitFlagWithRealServersIsAccepted)
{
    auto server = panel({.headers = {{"x-hwid-limit", "true"}, {"x-hwid-max-devices-reached", "false"}},
                         .body = kPlaceholder + "\n" + kLinkA});
    Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
    RemnawaveSource source(quick());
    const Outcome outcome = settle(source.fetch(subscription, device()));
    ASSERT_TRUE(outcome.ok) << outcome;
    ASSERT_EQ(subscription.servers.size(), 1u);
    EXPECT_EQ(subscription.servers[0].remark, "Amsterdam");
}

TEST_F(RemnawaveSourceTest, ExplainsTransportFailuresWithoutAskingResolversForIpAddresses)
{
    auto rescuer = resolver(dohAnswer({"127.0.0.1"}));
    auto silent = panel({.behaviour = TestHttpReply::Behaviour::neverAnswer});
    auto hangingUp = panel({.behaviour = TestHttpReply::Behaviour::hangUp});
    auto stranger = serve([](const TestHttpRequest &) { return TestHttpReply{.body = kLinkA}; }, strangerCertificate);

    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("https://127.0.0.1:%1/sub").arg(test::freeLoopbackPort()), kNoConnection},
        {hangingUp->baseUrl() + "/sub", kNoConnection},
        {silent->baseUrl() + "/sub", kNoAnswer},
        {stranger->baseUrl() + "/sub", kTlsFailure},
    };
    for (const auto &[url, message] : cases) {
        SCOPED_TRACE(url.toStdString());
        Subscription subscription = subscriptionAt(url);
        const Json before = subscription.toJson();
        RemnawaveSource source(quick({rescuer->baseUrl() + "/dns-query"}));
        const Outcome outcome = settle(source.fetch(subscription, device()));
        EXPECT_EQ(outcome.message, message) << outcome;
        EXPECT_EQ(subscription.toJson(), before);
    }
    EXPECT_TRUE(rescuer->requests().isEmpty());
    EXPECT_TRUE(stranger->requests().isEmpty());
}

TEST_F(RemnawaveSourceTest, FetchesThroughDnsOverHttpsWhenTheSystemCannotResolve)
{
    ASSERT_FALSE(systemResolves(kPanelHost)) << "the made-up host must not resolve here";

    struct Case {
        const char *name;
        TestCertificates::Issued certificate;
        bool verified;
    };
    const Case cases[] = {
        {"certificate for the host name", panelCertificate, true},
        {"certificate for another name", strangerCertificate, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rescuer = resolver(dohAnswer({"127.0.0.1"}));
        auto server = serve([](const TestHttpRequest &) { return TestHttpReply{.body = kLinkA}; }, c.certificate);
        const QString url = server->baseUrl(kPanelHost) + "/api/sub/abc?fmt=raw";
        Subscription subscription = subscriptionAt(url);
        const Json before = subscription.toJson();

        RemnawaveSource source(quick({rescuer->baseUrl() + "/dns-query"}));
        const Outcome outcome = settle(source.fetch(subscription, device()));

        ASSERT_EQ(rescuer->requests().size(), 1);
        const TestHttpRequest &question = rescuer->requests()[0];
        EXPECT_EQ(question.target, "/dns-query?name=panel.zevi.invalid&type=A");
        EXPECT_EQ(question.header("accept"), "application/dns-json");
        if (!c.verified) {
            // The pinned attempt is refused; the user hears about the first failure.
            EXPECT_EQ(outcome.message, kDnsFailure) << outcome;
            EXPECT_TRUE(server->requests().isEmpty());
            EXPECT_EQ(subscription.toJson(), before);
            continue;
        }
        ASSERT_TRUE(outcome.ok) << outcome;
        ASSERT_EQ(subscription.servers.size(), 1u);
        EXPECT_EQ(subscription.url, url);
        ASSERT_EQ(server->requests().size(), 1);
        EXPECT_EQ(server->requests()[0].target, "/api/sub/abc?fmt=raw");
        EXPECT_EQ(server->requests()[0].header("host"), QStringLiteral("%1:%2").arg(kPanelHost).arg(server->serverPort()).toUtf8());
        EXPECT_EQ(server->requests()[0].header("x-hwid"), "hw-123");
    }
}

TEST_F(RemnawaveSourceTest, TriesOnlyTheFirstTwoResolvedAddresses)
{
    // Nothing listens on 127.0.0.2 and 127.0.0.3 at the panel's port.
    struct Case {
        const char *name;
        QStringList addresses;
        bool reached;
    };
    const Case cases[] = {
        {"second address answers", {"127.0.0.2", "127.0.0.1"}, true},
        {"third address is never tried", {"127.0.0.2", "127.0.0.3", "127.0.0.1"}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto rescuer = resolver(dohAnswer(c.addresses));
        auto server = panel({.body = kLinkA});
        Subscription subscription = subscriptionAt(server->baseUrl(kPanelHost) + "/sub");
        RemnawaveSource source(quick({rescuer->baseUrl() + "/dns-query"}));
        const Outcome outcome = settle(source.fetch(subscription, device()));
        if (c.reached) {
            EXPECT_TRUE(outcome.ok) << outcome;
        } else {
            EXPECT_EQ(outcome.message, kDnsFailure) << outcome;
            EXPECT_TRUE(server->requests().isEmpty());
        }
    }
}

TEST_F(RemnawaveSourceTest, AsksTheResolversInOrderUntilOneNamesAnAddress)
{
    auto silent = serve([](const TestHttpRequest &) { return TestHttpReply{.behaviour = TestHttpReply::Behaviour::neverAnswer}; },
                        resolverCertificate);
    auto notJson = resolver("<html>blocked</html>");
    auto noAddress = resolver(R"({"Status":3})");
    auto good = resolver(dohAnswer({"127.0.0.9"}));
    // Keeps sending, never pausing long enough for the answer time-out: only the overall limit ends it.
    auto trickling = serve([](const TestHttpRequest &) {
        return TestHttpReply{.body = dohAnswer({"127.0.0.7"}), .pieces = 40, .pieceDelayMs = 100};
    }, resolverCertificate);
    QStringList many;
    for (int i = 0; i < 10000; ++i)
        many << QStringLiteral("10.0.%1.%2").arg(i / 256).arg(i % 256);
    auto crowded = resolver(dohAnswer(many));
    const auto at = [](const std::unique_ptr<TestHttpServer> &server) { return server->baseUrl() + "/resolve"; };

    struct Case {
        const char *name;
        QStringList resolvers;
        QStringList expected;
    };
    const Case cases[] = {
        {"the fourth answers", {deadResolver(), at(silent), at(notJson), at(good)}, {"127.0.0.9"}},
        {"the first that answers wins", {at(good), at(crowded)}, {"127.0.0.9"}},
        {"an answer without addresses moves on", {at(noAddress), at(good)}, {"127.0.0.9"}},
        {"a trickling resolver is dropped", {at(trickling), at(good)}, {"127.0.0.9"}},
        {"every resolver down", {deadResolver(), at(notJson), at(noAddress)}, {}},
        {"ten thousand addresses", {at(crowded)}, many},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RemnawaveSource source(quick(c.resolvers));
        EXPECT_EQ(QCoro::waitFor(source.resolveDoh(kPanelHost)), c.expected);
    }
    EXPECT_EQ(silent->requests().size(), 1);
    EXPECT_EQ(notJson->requests().size(), 2);
    EXPECT_EQ(good->requests().size(), 4);
}

TEST(DohAddresses, KeepsOnlyPlainIpv4AddressesOfARecords)
{
    const std::pair<QByteArray, QStringList> cases[] = {
        {R"({"Answer":[{"type":5,"data":"edge.example."},{"type":1,"data":"192.0.2.1"},{"type":1.0,"data":"192.0.2.2"}]})",
         {"192.0.2.1", "192.0.2.2"}},
        {R"({"Answer":[{"type":28,"data":"::1"},{"type":1,"data":"::1"},{"type":"1","data":"192.0.2.1"}]})", {}},
        {R"({"Answer":[{"type":1,"data":"127.1"},{"type":1,"data":"010.0.0.1"},{"type":1,"data":"evil.example"},)"
         R"({"type":1,"data":2130706433},{"type":1},"x",{"type":1,"data":"192.0.2.3"}]})",
         {"192.0.2.3"}},
        {R"({"Answer":{"type":1,"data":"192.0.2.1"}})", {}},
        {R"([{"type":1,"data":"192.0.2.1"}])", {}},
        {"{\"Answer\":[{\"type\":1,\"data\":\"192.0.2.1\xff\"}]}", {}},
        {QByteArray(100000, '['), {}},
        {"", {}},
    };
    for (const auto &[body, expected] : cases)
        EXPECT_EQ(dohAddresses(body), expected) << body.left(120).toStdString();
}

TEST_F(RemnawaveSourceTest, UsesTheFallbackAddressOnlyForRecognisedProviders)
{
    ASSERT_FALSE(systemResolves(kPanelHost)) << "the made-up host must not resolve here";
    auto mirror = panel({.headers = {{"profile-title", "Зеркало"}}, .body = kLinkB});
    auto missing = panel({.status = 404});
    const QString mirrorUrl = mirror->baseUrl() + "/sub";
    const QList<RemoteProvider> listed = {{.id = "acme", .domains = {sha256(kPanelHost)}}};

    struct Case {
        const char *name;
        QList<RemoteProvider> providers;
        QString fallbackUrl;
        QString message;  // empty: success through the mirror
        qsizetype mirrorRequests;
    };
    const Case cases[] = {
        {"recognised provider", listed, mirrorUrl, {}, 1},
        {"recognised, base64 value", listed, "base64:" + base64(mirrorUrl), {}, 1},
        {"recognised, mirror answers 404", listed, missing->baseUrl() + "/sub", kNotFound, 0},
        {"host not listed", {{.id = "acme", .domains = {sha256("elsewhere.zevi.invalid")}}}, mirrorUrl, kDnsFailure, 0},
        {"no provider list", {}, mirrorUrl, kDnsFailure, 0},
        {"not https", listed, QString(mirrorUrl).replace("https://", "http://"), kDnsFailure, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Providers::setList(c.providers);
        const qsizetype mirrorBefore = mirror->requests().size();
        const QString url = QStringLiteral("https://%1:%2/sub").arg(kPanelHost).arg(test::freeLoopbackPort());
        Subscription subscription = subscriptionAt(url);
        subscription.params.set("providerid", "acme");
        subscription.params.set("fallback-url", c.fallbackUrl);
        const Json before = subscription.toJson();

        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        EXPECT_EQ(mirror->requests().size() - mirrorBefore, c.mirrorRequests);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(outcome.message, c.message) << outcome;
            EXPECT_EQ(subscription.toJson(), before);
            continue;
        }
        ASSERT_TRUE(outcome.ok) << outcome;
        EXPECT_EQ(subscription.title, "Зеркало");
        EXPECT_EQ(subscription.url, url);
        EXPECT_EQ(mirror->requests().last().header("x-hwid"), "hw-123");
    }
}

TEST_F(RemnawaveSourceTest, RecognisedProvidersMayMoveTheSubscription)
{
    Providers::setList({{.id = "acme", .domains = {sha256("127.0.0.1")}}});
    struct Case {
        const char *name;
        TestHeaders headers;
        QByteArray bodyComments;
        QString expected;  // "%1" stands for the panel's port; empty: the address stays
    };
    const Case cases[] = {
        {"new-url", {{"providerid", "acme"}, {"new-url", "https://new.zevi.invalid/s/xyz"}}, "", "https://new.zevi.invalid/s/xyz"},
        {"new-url wins over new-domain",
         {{"providerid", "acme"}, {"new-url", "https://new.zevi.invalid/s"}, {"new-domain", "mirror.zevi.invalid"}}, "",
         "https://new.zevi.invalid/s"},
        {"new-domain keeps port, path and query", {{"providerid", "acme"}, {"new-domain", "mirror.zevi.invalid"}}, "",
         "https://mirror.zevi.invalid:%1/api/sub/abc?fmt=raw&x=1"},
        {"new-domain from the body", {{"providerid", "acme"}}, "#new-domain: base64:" + base64("m2.zevi.invalid") + "\n",
         "https://m2.zevi.invalid:%1/api/sub/abc?fmt=raw&x=1"},
        {"new-url that is not https", {{"providerid", "acme"}, {"new-url", "http://new.zevi.invalid/s"}}, "", {}},
        {"new-url without a host", {{"providerid", "acme"}, {"new-url", "https:///s"}}, "", {}},
        {"new-domain with capitals", {{"providerid", "acme"}, {"new-domain", "Mirror.zevi.invalid"}}, "", {}},
        {"new-domain with a slash", {{"providerid", "acme"}, {"new-domain", "mirror.zevi.invalid/x"}}, "", {}},
        {"new-domain with a line break",
         {{"providerid", "acme"}, {"new-domain", "base64:" + base64("mirror.zevi.invalid\n")}}, "", {}},
        {"provider not recognised", {{"providerid", "other"}, {"new-domain", "mirror.zevi.invalid"}}, "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto server = panel({.headers = c.headers, .body = c.bodyComments + kLinkA});
        const QString url = server->baseUrl() + "/api/sub/abc?fmt=raw&x=1";
        Subscription subscription = subscriptionAt(url);
        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        ASSERT_TRUE(outcome.ok) << outcome;
        const QString expected = c.expected.isEmpty() ? url : QString(c.expected).replace("%1", QString::number(server->serverPort()));
        EXPECT_EQ(subscription.url, expected);
    }
}

TEST_F(RemnawaveSourceTest, OversizedAndLoopingAnswersAreRefusedCalmly)
{
    quint16 loopPort = 0;
    auto looping = serve([&loopPort](const TestHttpRequest &) {
        return TestHttpReply{.status = 302, .headers = {{"Location", QStringLiteral("https://127.0.0.1:%1/sub").arg(loopPort).toUtf8()}}};
    });
    loopPort = looping->serverPort();

    struct Case {
        const char *name;
        TestHttpServer *server;
        QString message;
    };
    // 100 MB announced: refused on the announcement, before a byte of it is read.
    auto huge = panel({.headers = {{"Content-Length", QByteArray::number(100 * 1024 * 1024)}},
                       .body = kLinkA, .contentLength = false});
    auto hugeHeader = panel({.headers = {{"X-Padding", QByteArray(1024 * 1024, 'p')}}, .body = kLinkA});
    const Case cases[] = {
        {"100 MB body", huge.get(), kUnsupported},
        {"1 MB header", hugeHeader.get(), kUnsupported},
        {"redirect loop", looping.get(), kNotFound},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Subscription subscription = subscriptionAt(c.server->baseUrl() + "/sub");
        subscription.servers = parseSubscriptionBody(QString::fromUtf8(kLinkB));
        const Json before = subscription.toJson();
        RemnawaveSource source(quick());
        const Outcome outcome = settle(source.fetch(subscription, device()));
        EXPECT_EQ(outcome.message, c.message) << outcome;
        EXPECT_EQ(subscription.toJson(), before);
    }
    EXPECT_EQ(looping->requests().size(), 6);  // the first request and five redirects
}

TEST_F(RemnawaveSourceTest, StreamedBodyOverTheLimitIsRefused)
{
    QByteArray body = kLinkA + "\n";
    while (body.size() < 3 * 1024 * 1024)
        body += body;
    auto server = panel({.body = body, .contentLength = false, .pieces = 8});
    RemnawaveSourceOptions options = quick();
    options.maxBodyBytes = 1024 * 1024;
    Subscription subscription = subscriptionAt(server->baseUrl() + "/sub");
    const Json before = subscription.toJson();
    RemnawaveSource source(options);
    const Outcome outcome = settle(source.fetch(subscription, device()));
    EXPECT_EQ(outcome.message, kUnsupported) << outcome;
    EXPECT_EQ(subscription.toJson(), before);
}

TEST_F(RemnawaveSourceTest, GetTextFallsBackOnDnsOverHttps)
{
    ASSERT_FALSE(systemResolves(kPanelHost)) << "the made-up host must not resolve here";
    auto rescuer = resolver(dohAnswer({"127.0.0.1"}));
    auto files = serve([](const TestHttpRequest &request) {
        if (request.target == "/config.json")
            return TestHttpReply{.body = R"({"version":1})"};
        return TestHttpReply{.status = 404, .body = "missing"};
    });
    auto broken = panel({.behaviour = TestHttpReply::Behaviour::hangUp});

    const std::pair<QString, QString> cases[] = {
        {files->baseUrl() + "/config.json", R"({"version":1})"},
        {files->baseUrl() + "/other.json", {}},  // an address literal is never resolved again
        {files->baseUrl(kPanelHost) + "/config.json", R"({"version":1})"},
        {files->baseUrl(kPanelHost) + "/other.json", {}},
        {broken->baseUrl(kPanelHost) + "/config.json", {}},
        {QStringLiteral("https://%1:%2/config.json").arg(kPanelHost).arg(test::freeLoopbackPort()), {}},
    };
    for (const auto &[address, text] : cases) {
        SCOPED_TRACE(address.toStdString());
        RemnawaveSource source(quick({rescuer->baseUrl() + "/dns-query"}));
        const Outcome outcome = settle(source.getText(address));
        if (text.isEmpty()) {
            EXPECT_EQ(outcome.message, kFileUnavailable) << outcome;
        } else {
            ASSERT_TRUE(outcome.ok) << outcome;
            EXPECT_EQ(outcome.text, text);
        }
    }
    EXPECT_EQ(rescuer->requests().size(), 4);
    const QByteArray pinnedHost = QStringLiteral("%1:%2").arg(kPanelHost).arg(files->serverPort()).toUtf8();
    EXPECT_EQ(files->requests().last().header("host"), pinnedHost);
}

TEST_F(RemnawaveSourceTest, ACallOutlivesItsSource)
{
    auto silent = panel({.behaviour = TestHttpReply::Behaviour::neverAnswer});
    Subscription subscription = subscriptionAt(silent->baseUrl() + "/sub");
    auto source = std::make_unique<RemnawaveSource>(quick());
    QCoro::Task<void> fetching = source->fetch(subscription, device());
    source.reset();
    EXPECT_EQ(settle(std::move(fetching)).message, kNoAnswer);
}

}  // namespace
}  // namespace zevi
