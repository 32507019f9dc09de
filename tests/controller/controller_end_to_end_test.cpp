// The controller on the real backend with the stand-in core, the real files in a private home and
// a local subscription panel: import, connect, verify, disconnect.

#include "app/app_controller.h"
#include "core/vpn/backend_fixture.h"
#include "support/test_http_server.h"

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
    QCoro::Task<> deliverPush(RemoteConfig, QString, QStringList, QString) override { co_return; }
    QCoro::Task<> expiryReminder(QString, qint64) override { co_return; }
    void rememberTelemetry(Json, bool, QString, QStringList) override {}
    QCoro::Task<> sendTelemetry() override { co_return; }
    void countSession(qint64 seconds) override { sessions->push_back(seconds); }
    void setPushEnabled(bool) override {}
};

class ControllerEndToEnd : public BackendTest {};

TEST_F(ControllerEndToEnd, ImportConnectAndDisconnectThroughTheStandInCore)
{
    // The panel serves one trojan server pointing at itself, so the TCP check finds it alive
    // (by name: 127.0.0.1 itself is what panels send as a placeholder).
    QByteArray body;
    TestHttpServer panel([&body](const TestHttpRequest &) { return TestHttpReply{.body = body}; });
    ASSERT_TRUE(panel.listenOnLoopback());
    body = QStringLiteral("trojan://secret@localhost:%1?security=none#Локальный").arg(panel.serverPort()).toUtf8();

    std::vector<qint64> sessions;
    ControllerServices services;
    services.backend = makeDesktopBackend();
    services.storage = makeFileStorage();
    services.source = makeRemnawaveSource();
    services.remote = std::make_unique<OfflineRemote>(&sessions);
    services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    services.tcpConnect = &tcpConnectTime;
    AppController app(std::move(services));
    QCoro::waitFor(app.init());
    ASSERT_TRUE(app.ready());
    EXPECT_EQ(app.settings().proxyMode, ProxyMode::proxyOnly);

    const int httpPort = freeLoopbackPort();
    QCoro::waitFor(app.saveSettings([&](AppSettings &settings) {
        settings.httpPort = httpPort;
        settings.socksPort = freeLoopbackPort();
        settings.systemProxy = false;
    }));
    const QString address = panel.baseUrl() + QStringLiteral("/sub/abc");
    const auto imported = QCoro::waitFor([&]() -> QCoro::Task<QString> {
        try {
            const bool added = co_await app.importAny(address);
            co_return added ? QString() : QStringLiteral("not added");
        } catch (const SubscriptionException &failure) {
            co_return failure.message();
        }
    }());
    ASSERT_EQ(imported, QString());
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

}  // namespace
}  // namespace zevi
