// Connecting: the guard, the choice of server, the reachability check, fallbacks, the profile
// and the user's wording of failures.

#include "controller_fixture.h"

namespace zevi {
namespace {

using test::ControllerTest;
using test::run;
using test::subscription;
using test::trojan;

TEST_F(ControllerTest, WithoutSubscriptionsThePowerButtonAsksForOne)
{
    AppController &app = start();
    run(app.toggle());
    EXPECT_EQ(app.error(), QStringLiteral("Сначала добавьте подписку"));
    EXPECT_TRUE(m_backend->started.empty());
    EXPECT_FALSE(app.connecting());
}

TEST_F(ControllerTest, WithoutCoreThePowerButtonOffersItsInstallation)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_tcp.defaultAnswer = 10;
    m_backend->location.found = false;
    AppController &app = start();
    EXPECT_FALSE(app.coreSetup()->found());
    run(app.toggle());
    EXPECT_EQ(app.error(), QStringLiteral("Не найдено ядро Xray рядом с программой"));
    EXPECT_TRUE(m_backend->started.empty());
    const auto shown = app.notifications().current();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, NotificationKind::error);
    EXPECT_EQ(shown->message, QStringLiteral("Не найдено ядро Xray рядом с программой"));
    EXPECT_EQ(shown->actionLabel, QStringLiteral("Установить"));
    EXPECT_TRUE(shown->onAction);

    // A core put in place meanwhile is found without a restart.
    m_backend->location.found = true;
    run(app.toggle());
    EXPECT_EQ(m_backend->started.size(), 1u);
}

TEST_F(ControllerTest, ConnectTwiceQuicklyStartsTheBackendOnce)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_tcp.defaultAnswer = 10;
    m_backend->startDelayMs = 100;
    AppController &app = start();
    auto first = app.connect();
    auto second = app.connect();
    EXPECT_TRUE(app.connecting());
    ASSERT_TRUE(waitUntil([&] { return !app.connecting(); }, 2000));
    EXPECT_EQ(m_backend->started.size(), 1u);
}

TEST_F(ControllerTest, ServersChosenWhileConnectingEndWithTheNewestConnectedAndSelected)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a",
                                             {trojan("A", "a.example.com"), trojan("B", "b.example.com"),
                                              trojan("C", "c.example.com")})};
    m_tcp.defaultAnswer = 10;
    m_backend->startDelayMs = 200;
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();
    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("A"), .since = m_now});

    // Two quick switches while connected: the second arrives while the first is being set up.
    auto toB = app.select(servers[1]);
    ASSERT_EQ(m_backend->started.size(), 1u);
    auto toC = app.select(servers[2]);
    auto pressed = app.connect();  // the power button while connecting: nothing
    ASSERT_TRUE(waitUntil([&] { return !app.connecting(); }, 3000));

    ASSERT_EQ(m_backend->started.size(), 2u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("B"));
    EXPECT_EQ(m_backend->started[1].serverName, QStringLiteral("C"));
    EXPECT_EQ(app.selectedId(), servers[2].id());
    EXPECT_EQ(m_storage->selected, servers[2].id());
}

TEST_F(ControllerTest, DisconnectWhileConnectingDropsTheServerAskedForNext)
{
    m_storage->subscriptions = {
        subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com"), trojan("B", "b.example.com")})};
    m_tcp.defaultAnswer = 10;
    m_backend->startDelayMs = 200;
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();

    auto first = app.connect(servers[0]);
    auto next = app.connect(servers[1]);
    run(app.disconnect());
    ASSERT_TRUE(waitUntil([&] { return !app.connecting(); }, 3000));
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("A"));
    EXPECT_EQ(m_backend->stops, 1);
}

TEST_F(ControllerTest, UnansweringSelectionGivesWayToTheFirstAliveServer)
{
    m_storage->subscriptions = {subscription(
        "s1", "https://p.example.com/a",
        {QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=none#Alpha"),
         trojan("Beta", "b.example.com"), trojan("Gamma", "c.example.com")})};
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();
    m_storage->selected.reset();
    // Beta measured at 80 ms, Gamma never; Alpha's port is closed.
    m_tcp.answers[QStringLiteral("b.example.com:443")] = {80};
    run(app.pingOne(servers[1]));
    m_tcp.calls.clear();

    run(app.connect());
    EXPECT_EQ(m_tcp.calls, std::vector<QString>{QStringLiteral("a.example.com:443")});
    EXPECT_EQ(notice(), QStringLiteral("«Alpha» не отвечает, подключаюсь к «Beta»"));
    EXPECT_EQ(app.pings().value(servers[0].id()), -1);
    EXPECT_EQ(app.selectedId(), servers[1].id());
    EXPECT_EQ(m_storage->selected, servers[1].id());
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverId, servers[1].id());
    EXPECT_TRUE(m_backend->started[0].config.contains(QStringLiteral("b.example.com")));
}

// The same server sits in two subscriptions with different routing: the connection routes by the
// subscription the server was chosen in.
TEST_F(ControllerTest, RoutingComesFromTheSubscriptionTheServerWasChosenIn)
{
    const auto routed = [](const char *id, const char *site) {
        Subscription result = subscription(id, QStringLiteral("https://%1.example.com/s").arg(QLatin1String(id)),
                                           {trojan("A", "a.example.com")});
        const QByteArray rules = QByteArray(R"({"DirectSites":["domain:)") + site + R"("]})";
        result.routingHeader = QStringLiteral("happ://routing/onadd/") + QString::fromLatin1(rules.toBase64(QByteArray::Base64UrlEncoding));
        return result;
    };
    m_storage->subscriptions = {routed("s1", "first.example"), routed("s2", "second.example")};
    m_tcp.defaultAnswer = 10;
    AppController &app = start();
    const Server chosen = app.subscriptions()[1].servers[0];

    run(app.select(chosen, QStringLiteral("s2")));
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_TRUE(m_backend->started[0].config.contains(QStringLiteral("second.example")));
    EXPECT_FALSE(m_backend->started[0].config.contains(QStringLiteral("first.example")));

    // Chosen without saying where (a stored selection): the first subscription holding it.
    run(app.select(chosen));
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 2u);
    EXPECT_TRUE(m_backend->started[1].config.contains(QStringLiteral("first.example")));
}

TEST_F(ControllerTest, UnansweringSelectionWithoutAlternativeIsStillTried)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    AppController &app = start();
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("A"));
}

TEST_F(ControllerTest, UdpServersAreNeverCheckedByTcp)
{
    for (const QString link : {QStringLiteral("hy2://pw@h.example.com:443#H"),
                               QStringLiteral("wg://k@1.2.3.4:51820?publicKey=P2#W")}) {
        ControllerTest fixture;
        fixture.m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {link})};
        AppController &app = fixture.start();
        run(app.connect());
        EXPECT_TRUE(fixture.m_tcp.calls.empty()) << link.toStdString();
        EXPECT_EQ(fixture.m_backend->started.size(), 1u);
    }
}

TEST_F(ControllerTest, ProfileCarriesTheSettings)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_storage->settings.mtu = 1400;
    m_storage->settings.ipv6 = true;
    m_storage->settings.splitMode = SplitMode::exceptSelected;
    m_storage->settings.splitApps = {QStringLiteral("firefox")};
    m_storage->settings.httpPort = 18080;
    m_storage->settings.socksPort = 18081;
    m_storage->settings.systemProxy = false;
    AppController &app = start();
    run(app.connect(app.allServers().front()));
    ASSERT_EQ(m_backend->started.size(), 1u);
    const VpnProfile &profile = m_backend->started[0];
    EXPECT_TRUE(m_tcp.calls.empty());  // a given server is taken as it is
    EXPECT_EQ(profile.mode, QStringLiteral("proxy"));
    EXPECT_TRUE(profile.fallbacks.empty());
    EXPECT_EQ(profile.mtu, 1400);
    EXPECT_TRUE(profile.ipv6);
    EXPECT_EQ(profile.split, QStringLiteral("except"));
    EXPECT_EQ(profile.apps, QStringList{QStringLiteral("firefox")});
    EXPECT_EQ(profile.httpPort, 18080);
    EXPECT_EQ(profile.socksPort, 18081);
    EXPECT_FALSE(profile.systemProxy);
    EXPECT_TRUE(parseJson(profile.config).has_value());
}

TEST_F(ControllerTest, TunFallbacksAreMeasuredFirstAtMostFourNeverUnanswering)
{
    QStringList links;
    for (const char *name : {"Main", "Dead", "Slow", "Fast", "Unknown1", "Mid", "Unknown2"})
        links.append(trojan(QString::fromLatin1(name), QString::fromLatin1(name).toLower() + QStringLiteral(".example.com")));
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", links)};
    m_storage->settings.proxyMode = ProxyMode::tun;
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();
    const std::map<QString, int> measured = {{"dead", -1}, {"slow", 300}, {"fast", 20}, {"mid", 90}};
    for (const auto &[host, latency] : measured)
        m_tcp.answers[host + QStringLiteral(".example.com:443")] = {latency};
    for (const Server &server : servers) {
        if (measured.count(server.address.section(u'.', 0, 0)))
            run(app.pingOne(server));
    }

    run(app.connect(servers[0]));
    ASSERT_EQ(m_backend->started.size(), 1u);
    const VpnProfile &profile = m_backend->started[0];
    EXPECT_EQ(profile.mode, QStringLiteral("tun"));
    std::vector<QString> names;
    for (const VpnFallback &fallback : profile.fallbacks) {
        names.push_back(fallback.name);
        EXPECT_TRUE(parseJson(fallback.config).has_value());
    }
    EXPECT_EQ(names, (std::vector<QString>{"Fast", "Mid", "Slow", "Unknown1"}));
}

TEST_F(ControllerTest, RefusedTunPermissionStopsBeforeTheBackend)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_storage->settings.proxyMode = ProxyMode::tun;
    m_backend->permitted = false;
    AppController &app = start();
    run(app.connect(app.allServers().front()));
    EXPECT_EQ(app.error(), QStringLiteral("Нет разрешения на создание VPN"));
    EXPECT_TRUE(m_backend->started.empty());
    EXPECT_FALSE(app.connecting());
}

TEST_F(ControllerTest, AutoSelectPicksTheFastestAndFallsBackToTheSelection)
{
    m_storage->subscriptions = {
        subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com"), trojan("B", "b.example.com")})};
    m_storage->settings.autoSelect = true;
    AppController &app = start();

    // Nobody answers: the selected (first) server is used, and checked by TCP again.
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("A"));
    EXPECT_EQ(std::count(m_tcp.calls.begin(), m_tcp.calls.end(), QStringLiteral("a.example.com:443")), 2);

    m_tcp.answers[QStringLiteral("a.example.com:443")] = {70};
    m_tcp.answers[QStringLiteral("b.example.com:443")] = {30};
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 2u);
    EXPECT_EQ(m_backend->started[1].serverName, QStringLiteral("B"));
    EXPECT_EQ(m_storage->selected, app.allServers()[1].id());
}

TEST_F(ControllerTest, ToggleFollowsTheBackendState)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    AppController &app = start();
    m_backend->publish(VpnStatus::stopping(QStringLiteral("A")));
    run(app.toggle());
    EXPECT_EQ(m_backend->stops, 0);
    EXPECT_TRUE(m_backend->started.empty());
    m_backend->publish(VpnStatus::connecting(QStringLiteral("A")));
    run(app.toggle());
    EXPECT_EQ(m_backend->stops, 1);
    m_backend->publish(VpnStatus::idle());
    run(app.reconnectIfNeeded());
    EXPECT_TRUE(m_backend->started.empty());
    run(app.toggle());
    EXPECT_EQ(m_backend->started.size(), 1u);
}

TEST_F(ControllerTest, ABrokenServerBecomesAMessageNotAFailure)
{
    Subscription broken = subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")});
    broken.servers[0].setOutbound(Json::array());  // not an object: the builder refuses it
    m_storage->subscriptions = {broken};
    AppController &app = start();
    run(app.connect(app.allServers().front()));
    EXPECT_EQ(app.error(), QStringLiteral("Сервер настроен с ошибкой. Выберите другой"));
    EXPECT_FALSE(app.connecting());
    EXPECT_TRUE(m_backend->started.empty());
}

TEST(Friendly, CoreTextsBecomeShortSentences)
{
    const std::vector<std::pair<std::optional<QString>, QString>> cases = {
        {QStringLiteral("failed to load geosite: ru"), QStringLiteral("Не удалось загрузить правила маршрутизации")},
        {QStringLiteral("geoip.dat missing"), QStringLiteral("Не удалось загрузить правила маршрутизации")},
        {QStringLiteral("infra/conf: config error"), QStringLiteral("Сервер настроен с ошибкой. Выберите другой")},
        {QStringLiteral("failed to parse json"), QStringLiteral("Сервер настроен с ошибкой. Выберите другой")},
        {QStringLiteral("Не удалось получить права администратора"), QStringLiteral("Не удалось получить права администратора")},
        {QStringLiteral("need administrator"), QStringLiteral("need administrator")},
        {QStringLiteral("ядро упало"), QStringLiteral("ядро упало")},
        {QStringLiteral("Ёё"), QStringLiteral("Не удалось подключиться. Подробности в журнале")},
        {QStringLiteral("Geosite"), QStringLiteral("Не удалось подключиться. Подробности в журнале")},
        {QStringLiteral("connection reset"), QStringLiteral("Не удалось подключиться. Подробности в журнале")},
        {std::nullopt, QStringLiteral("Не удалось подключиться. Подробности в журнале")},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(AppController::friendly(text), expected) << text.value_or("(nothing)").toStdString();
}

}  // namespace
}  // namespace zevi
