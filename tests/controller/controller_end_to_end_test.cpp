// The controller on the real backend with the stand-in core, the real files in a private home and
// a local subscription panel: import, connect, verify, disconnect.

#include "app/app_controller.h"
#include "core/install/core_installer.h"
#include "core/vpn/backend_fixture.h"
#include "platform/http_client.h"
#include "platform/preference_store.h"
#include "support/test_certificates.h"
#include "support/test_http_server.h"
#include "support/test_zip.h"

#include <QDateTime>

namespace zevi {
namespace {

using test::BackendTest;
using test::freeLoopbackPort;
using test::readAll;
using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;

// The maker's services stay offline here; sessions are recorded.
class OfflineRemote : public ControllerRemote {
public:
    std::vector<qint64> *sessions;

    explicit OfflineRemote(std::vector<qint64> *sink) : sessions(sink) {}
    QCoro::Task<RemoteConfig> fetchConfig() override
    {
        throw std::runtime_error("offline");
        co_return RemoteConfig{};
    }
    std::optional<RemoteConfig> cachedConfig() override { return std::nullopt; }
    QCoro::Task<> deliverPush(RemoteConfig, QString, QStringList, QString) override { co_return; }
    QCoro::Task<> expiryReminder(QString, qint64) override { co_return; }
    void rememberTelemetry(Json, bool, QString, QStringList) override {}
    QCoro::Task<> sendTelemetry() override { co_return; }
    void countSession(qint64 seconds) override { sessions->push_back(seconds); }
    void setPushEnabled(bool) override {}
};

class ControllerEndToEnd : public BackendTest {
protected:
    // The real services, with the maker's offline.
    ControllerServices realServices(std::vector<qint64> *sessions) const
    {
        ControllerServices services;
        services.backend = makeDesktopBackend();
        services.storage = makeFileStorage();
        services.source = makeRemnawaveSource();
        services.remote = std::make_unique<OfflineRemote>(sessions);
        services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
        services.tcpConnect = &tcpConnectTime;
        return services;
    }
    // A panel serving one trojan server that points at the panel itself, so the TCP check finds it
    // alive (by name: 127.0.0.1 itself is what panels send as a placeholder).
    static QByteArray selfPointingServer(const TestHttpServer &panel)
    {
        return QStringLiteral("trojan://secret@localhost:%1?security=none#Локальный").arg(panel.serverPort()).toUtf8();
    }
    static QString import(AppController &app, const QString &address)
    {
        return QCoro::waitFor([&]() -> QCoro::Task<QString> {
            try {
                const bool added = co_await app.importAny(address);
                co_return added ? QString() : QStringLiteral("not added");
            } catch (const SubscriptionException &failure) {
                co_return failure.message();
            }
        }());
    }
};

TEST_F(ControllerEndToEnd, ImportConnectAndDisconnectThroughTheStandInCore)
{
    QByteArray body;
    TestHttpServer panel([&body](const TestHttpRequest &) { return TestHttpReply{.body = body}; });
    ASSERT_TRUE(panel.listenOnLoopback());
    body = selfPointingServer(panel);

    std::vector<qint64> sessions;
    AppController app(realServices(&sessions));
    QCoro::waitFor(app.init());
    ASSERT_TRUE(app.ready());
    EXPECT_EQ(app.settings().proxyMode, ProxyMode::proxyOnly);

    const int httpPort = freeLoopbackPort();
    QCoro::waitFor(app.saveSettings([&](AppSettings &settings) {
        settings.httpPort = httpPort;
        settings.socksPort = freeLoopbackPort();
        settings.systemProxy = false;
    }));
    ASSERT_EQ(import(app, panel.baseUrl() + QStringLiteral("/sub/abc")), QString());
    ASSERT_EQ(app.subscriptions().size(), 1u);
    EXPECT_EQ(app.selected()->name(), QStringLiteral("Локальный"));
    ASSERT_FALSE(panel.requests().isEmpty());
    EXPECT_EQ(panel.requests().front().header("user-agent"), QByteArray("zevi/1.6.0"));
    // The list is on disk for the next start.
    EXPECT_TRUE(readAll(homePath() + QStringLiteral("/data/zevi/subscriptions.json")).contains("trojan://secret@localhost"));
    ASSERT_TRUE(waitUntil([&] { return !app.pinging(); }, 10000));
    EXPECT_GE(app.pings().value(app.selected()->id(), -1), 0);

    QCoro::waitFor(app.toggle());
    ASSERT_TRUE(waitUntil([&] { return app.status().state == VpnState::connected; }, 10000)) << app.errorText().toStdString();
    EXPECT_TRUE(test::acceptsConnections(httpPort));
    EXPECT_EQ(app.status().server, QStringLiteral("Локальный"));

    QCoro::waitFor(app.toggle());
    ASSERT_TRUE(waitUntil([&] { return app.status().state == VpnState::idle; }, 10000));
    EXPECT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(test::acceptsConnections(httpPort));
}

// A new user's first run: no core anywhere, the power button's banner offers «Установить», the
// core comes from a local HTTPS host standing in for the release host, and the next press
// connects.
TEST_F(ControllerEndToEnd, FirstRunInstallsTheCoreFromTheBannerAndConnects)
{
    test::TestCertificates authority;
    ASSERT_TRUE(authority.ok()) << authority.error().toStdString();
    const auto issued = authority.issue({QStringLiteral("localhost")});
    // No core anywhere: none configured, none on PATH.
    env().unset("ZEVI_CORE_DIR");
    env().set("PATH", binDir());
    HttpClient::setCaBundleForTests(authority.authorityPath());
    const auto trustNoLonger = qScopeGuard([] { HttpClient::setCaBundleForTests({}); });
    QFile coreFile(QStringLiteral(ZEVI_FAKE_CORE));
    ASSERT_TRUE(coreFile.open(QIODevice::ReadOnly));
    const QByteArray zip = test::makeZip({{QStringLiteral("xray"), coreFile.readAll(), test::ZipEntry::Kind::file, 0755},
                                          {QStringLiteral("geoip.dat"), "g"},
                                          {QStringLiteral("geosite.dat"), "g"}});
    const QByteArray archive = "/rel/" + coreArchiveName(currentMachine()).toUtf8();
    TestHttpServer releases([&](const TestHttpRequest &request) {
        if (request.target == archive)
            return TestHttpReply{.body = zip};
        if (request.target == archive + ".dgst")
            return TestHttpReply{.body = test::makeDigestFile(zip)};
        return TestHttpReply{.status = 404};
    });
    ASSERT_TRUE(releases.useTls(issued.certificatePath, issued.keyPath));
    ASSERT_TRUE(releases.listenOnLoopback());
    QByteArray body;
    TestHttpServer panel([&body](const TestHttpRequest &) { return TestHttpReply{.body = body}; });
    ASSERT_TRUE(panel.listenOnLoopback());
    body = selfPointingServer(panel);

    std::vector<qint64> sessions;
    AppController app(realServices(&sessions));
    QCoro::waitFor(app.init());
    ASSERT_FALSE(app.coreSetup()->found());
    // The user's mirror: the official host is the default, this one stands in for it.
    ASSERT_EQ(app.coreSetup()->setMirror(releases.baseUrl(QStringLiteral("localhost")) + QStringLiteral("/rel/")), QString());
    const int httpPort = freeLoopbackPort();
    QCoro::waitFor(app.saveSettings([&](AppSettings &settings) {
        settings.httpPort = httpPort;
        settings.socksPort = freeLoopbackPort();
        settings.systemProxy = false;
    }));
    ASSERT_EQ(import(app, panel.baseUrl() + QStringLiteral("/sub/abc")), QString());

    QCoro::waitFor(app.toggle());
    EXPECT_EQ(app.errorText(), QStringLiteral("Не найдено ядро Xray рядом с программой"));
    const auto banner = app.notifications().current();
    ASSERT_TRUE(banner && banner->actionLabel == QStringLiteral("Установить"));
    app.notifications().triggerAction();
    ASSERT_TRUE(waitUntil([&] { return app.coreSetup()->found(); }, 30000));
    ASSERT_TRUE(app.notifications().current());
    EXPECT_EQ(app.notifications().current()->message, QStringLiteral("Ядро Xray 25.1.30 установлено"));
    EXPECT_EQ(app.coreSetup()->source(), QStringLiteral("установлено zevi"));
    ASSERT_TRUE(waitUntil([&] { return app.errorText().isEmpty(); }, 5000)) << app.errorText().toStdString();

    QCoro::waitFor(app.toggle());
    ASSERT_TRUE(waitUntil([&] { return app.status().state == VpnState::connected; }, 10000)) << app.errorText().toStdString();
    EXPECT_TRUE(test::acceptsConnections(httpPort));
    QCoro::waitFor(app.toggle());
    ASSERT_TRUE(waitUntil([&] { return app.status().state == VpnState::idle; }, 10000));
}

}  // namespace
}  // namespace zevi
