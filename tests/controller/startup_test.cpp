// Start-up, the backend's status events, lookups, selection and the re-reading of the file.

#include "controller_fixture.h"

namespace zevi {
namespace {

using test::ControllerTest;
using test::PanelAnswer;
using test::subscription;
using test::run;
using test::trojan;

// Tests controller start-up and its reactions afterwards. init() loads storage, settings, backend
// information and device headers, and may then ping, auto-connect or import a pending link in the
// background. Statuses published by the backend drive session counting, verification and error
// messages. Selection, lookups, reloadFromStorage, settings saves, the background timer and
// dispose are checked against the fake storage and backend. Tests that use create() connect their
// signals before calling init() or load() themselves, so the emissions of start-up are observed.
TEST_F(ControllerTest, StartLoadsEverythingAndTakesThePendingLinkOnce)
{
    m_storage->subscriptions = {subscription("s1", "https://panel.example.com/a", {trojan("A", "a.example.com")})};
    // The stored selection names a server id that does not exist.
    m_storage->selected = QStringLiteral("gone");
    m_storage->settings.userAgent = QStringLiteral("happ");
    const QString address = QStringLiteral("https://panel.example.com/new");
    // The backend holds a pending link, and init() imports it.
    m_backend->pendingLink = address;
    m_source->panels[address] = PanelAnswer{{trojan("N", "n.example.com")}};
    int changes = 0;

    AppController &app = create();
    QObject::connect(&app, &AppController::changed, [&] { ++changes; });
    run(app.init());

    EXPECT_TRUE(app.ready());
    EXPECT_EQ(app.settings().userAgent, QStringLiteral("happ"));
    EXPECT_EQ(app.coreVersion(), QStringLiteral("Xray-core v1.8.0"));
    EXPECT_EQ(app.device().value(QStringLiteral("os")), QStringLiteral("Linux"));
    ASSERT_TRUE(m_storage->deviceHeaders);
    EXPECT_EQ((*m_storage->deviceHeaders)["ua"], "Happ/4.13");
    // The pending link is imported in the background, once.
    ASSERT_TRUE(waitUntil([&] { return app.subscriptions().size() == 2; }, 3000));
    EXPECT_EQ(app.subscriptions().front().url, address);
    EXPECT_EQ(notice(), QStringLiteral("Подписка добавлена"));
    // takeLink() now returns nothing, so the link was consumed.
    EXPECT_FALSE(m_backend->takeLink());
    EXPECT_GT(changes, 0);
    // The selection had vanished; the import chose its first server.
    EXPECT_EQ(app.selected()->name(), QStringLiteral("N"));
}

TEST_F(ControllerTest, BackendFailureLeavesTheLoadedStateUsable)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    // Reading the device id fails, yet init() still finishes, reports the error and keeps the
    // loaded subscription.
    m_backend->deviceFails = true;
    AppController &app = start();
    EXPECT_TRUE(app.ready());
    EXPECT_EQ(app.error(), QStringLiteral("Не удалось прочитать идентификатор устройства"));
    EXPECT_EQ(app.subscriptions().size(), 1u);
    // Without the listener the backend's events do not reach the controller.
    m_backend->publish(VpnStatus::connecting(QStringLiteral("A")));
    EXPECT_EQ(app.status().state, VpnState::idle);
}

class StartUpActions : public ControllerTest, public ::testing::WithParamInterface<std::tuple<bool, bool, bool, bool>> {};

TEST_P(StartUpActions, PingAndAutoConnectOnlyWhenAskedAndPossible)
{
    // The parameters are: ping on open, auto-connect on launch, whether a server exists, and
    // whether the backend is already connected.
    const auto [pingOnOpen, autoConnect, withServer, alreadyConnected] = GetParam();
    if (withServer)
        m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_storage->settings.pingOnOpen = pingOnOpen;
    m_storage->settings.autoConnectOnLaunch = autoConnect;
    m_tcp.defaultAnswer = 20;
    if (alreadyConnected)
        m_backend->last = {.state = VpnState::connected, .server = QStringLiteral("A"), .since = m_now};
    start();
    // A ping needs a server. Connecting also needs the backend not to be connected already, and it
    // probes as well, so a ping is stored whenever either happens.
    const bool expectPing = pingOnOpen && withServer;
    const bool expectConnect = autoConnect && withServer && !alreadyConnected;
    // Within 300 ms, a TCP attempt or a backend start must appear exactly when one is expected.
    EXPECT_EQ(waitUntil([&] { return !m_tcp.calls.empty() || !m_backend->started.empty(); }, 300),
              expectPing || expectConnect);
    waitUntil([&] { return !controller().pinging() && !controller().connecting(); }, 3000);
    EXPECT_EQ(controller().pings().contains(test::server(trojan("A", "a.example.com")).id()), expectPing || expectConnect);
    EXPECT_EQ(m_backend->started.size(), expectConnect ? 1u : 0u);
}

// The four cases: nothing asked; both asked with a server; both asked without a server;
// auto-connect while already connected.
INSTANTIATE_TEST_SUITE_P(Cases, StartUpActions,
                         ::testing::Values(std::tuple(false, false, true, false), std::tuple(true, true, true, false),
                                           std::tuple(true, true, false, false), std::tuple(false, true, true, true)));

TEST_F(ControllerTest, StatsNoticeIsAskedAfterConsentUntilShown)
{
    // askStats must run only when data consent is accepted and the stats notice has not been shown
    // yet.
    for (const auto &[accepted, shown, expected] : {std::tuple(true, false, 1), std::tuple(false, false, 0), std::tuple(true, true, 0)}) {
        ControllerTest fixture;
        fixture.m_storage->settings.dataNoticeAccepted = accepted;
        fixture.m_storage->settings.statsNoticeShown = shown;
        int asked = 0;
        AppController &app = fixture.create();
        // The hook is set before init(), so the start-up path calls it.
        app.askStats = [&]() -> QCoro::Task<bool> {
            ++asked;
            co_return true;
        };
        run(app.init());
        EXPECT_EQ(asked, expected) << accepted << shown;
    }
}

TEST_F(ControllerTest, SessionsAreCountedWhenAConnectionEnds)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    AppController &app = start();
    const qint64 since = m_now;
    const VpnStatus connected{.state = VpnState::connected, .server = QStringLiteral("A"), .since = since};

    m_backend->publish(VpnStatus::idle());  // idle -> idle
    m_backend->publish(connected);
    // The connection lasts 90.5 s and is reported as 90 whole seconds when it ends.
    m_now += 90'500;
    // A counter update while still connected neither ends the session nor starts a second
    // verification.
    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("A"), .since = since, .upTotal = 5});
    EXPECT_TRUE(m_remote->sessions.empty());
    m_backend->publish(VpnStatus::idle());
    EXPECT_EQ(m_remote->sessions, std::vector<qint64>{90});
    // One verification for the one connection, however many counter updates followed.
    EXPECT_EQ(m_backend->measured.size(), 1u);

    // A geosite load failure maps to the routing-rules error, and selecting a server afterwards
    // clears it.
    m_backend->publish(VpnStatus::failed(QStringLiteral("failed to load geosite: ru")));
    EXPECT_EQ(app.error(), QStringLiteral("Не удалось загрузить правила маршрутизации"));
    run(app.select(app.allServers().front()));
    EXPECT_FALSE(app.error());
}

TEST_F(ControllerTest, NegativeVerificationOnlySetsTheMessage)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    // A verification result of -1 after connecting only sets the message; the connection is
    // neither stopped nor changed.
    m_backend->measureResult = -1;
    AppController &app = start();
    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("A"), .since = m_now});
    ASSERT_TRUE(waitUntil([&] { return app.error().has_value(); }, 2000));
    EXPECT_EQ(app.error(), QStringLiteral("Сервер не отвечает. Выберите другой."));
    EXPECT_EQ(m_backend->stops, 0);
    EXPECT_EQ(app.status().state, VpnState::connected);
}

TEST_F(ControllerTest, SelectStoresPingsAndReconnectsWhenConnected)
{
    m_storage->subscriptions = {
        subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com"), trojan("B", "b.example.com")})};
    // Only B has an answer, 42.
    m_tcp.answers[QStringLiteral("b.example.com:443")] = {42};
    AppController &app = start();
    const Server b = app.allServers()[1];

    run(app.select(b));
    EXPECT_EQ(m_storage->selected, b.id());
    ASSERT_TRUE(waitUntil([&] { return app.pings().contains(b.id()); }, 2000));
    EXPECT_EQ(notice(), QStringLiteral("Пинг обновлён: 42 мс"));
    // Selecting while idle stores the choice and pings it but starts no connection.
    EXPECT_TRUE(m_backend->started.empty());

    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("B"), .since = m_now});
    // Once B is reported connected, selecting A reconnects by starting A.
    run(app.select(app.allServers()[0]));
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("A"));
}

TEST_F(ControllerTest, ReloadKeepsTheListWhenTheFileIsEmptyOrADownloadRuns)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    AppController &app = start();

    m_storage->subscriptions.clear();
    // An empty subscription list in storage does not replace the loaded one.
    run(app.reloadFromStorage());
    EXPECT_EQ(app.subscriptions().size(), 1u);

    const std::vector<Subscription> written = {subscription("s2", "https://p.example.com/b", {trojan("B", "b.example.com")}),
                                               subscription("s3", "https://p.example.com/c", {trojan("C", "c.example.com")})};
    m_source->panels[QStringLiteral("https://p.example.com/a")] = PanelAnswer{{trojan("A", "a.example.com")}, {}, 200};
    auto update = app.updateSubscription(app.subscriptions().front());
    ASSERT_TRUE(app.busy());
    m_storage->subscriptions = written;
    // While the update is busy, a reload leaves the list untouched; once busy clears, the same
    // file is read and both subscriptions appear.
    run(app.reloadFromStorage());
    EXPECT_EQ(app.subscriptions().size(), 1u);
    ASSERT_TRUE(waitUntil([&] { return !app.busy(); }, 2000));
    m_storage->subscriptions = written;  // as the background task would leave the file
    run(app.reloadFromStorage());
    EXPECT_EQ(app.subscriptions().size(), 2u);
}

// "Fastest" and "first alive" at launch choose by the probes the launch started, which are still
// running when the connection begins.
TEST_F(ControllerTest, LaunchConnectionWaitsForTheLaunchProbes)
{
    for (const bool autoSelect : {true, false}) {
        ControllerTest fixture;
        fixture.m_storage->subscriptions = {subscription("s1", "https://p.example.com/a",
                                                         {trojan("Alpha", "a.example.com"), trojan("Beta", "b.example.com"),
                                                          trojan("Gamma", "c.example.com")})};
        fixture.m_storage->selected = test::server(trojan("Alpha", "a.example.com")).id();
        fixture.m_storage->settings.pingOnOpen = true;
        fixture.m_storage->settings.autoConnectOnLaunch = true;
        fixture.m_storage->settings.autoSelect = autoSelect;
        fixture.m_tcp.delayMs = 50;
        // Alpha fails, Beta answers 60 and Gamma 20, each after 50 ms. In both modes Gamma is
        // started; without auto-select, the failing selected Alpha is replaced with a notice.
        fixture.m_tcp.answers[QStringLiteral("a.example.com:443")] = {-1};
        fixture.m_tcp.answers[QStringLiteral("b.example.com:443")] = {60};
        fixture.m_tcp.answers[QStringLiteral("c.example.com:443")] = {20};
        fixture.start();
        ASSERT_TRUE(waitUntil([&] { return !fixture.m_backend->started.empty(); }, 3000)) << autoSelect;
        EXPECT_EQ(fixture.m_backend->started[0].serverName, QStringLiteral("Gamma")) << autoSelect;
        if (!autoSelect)
            EXPECT_EQ(fixture.notice(), QStringLiteral("«Alpha» не отвечает, подключаюсь к «Gamma»"));
        // The launch probes are the measurement: Beta is not probed a second time.
        EXPECT_EQ(std::count(fixture.m_tcp.calls.begin(), fixture.m_tcp.calls.end(), QStringLiteral("b.example.com:443")), 3)
            << autoSelect;
    }
}

TEST_F(ControllerTest, LookupsFollowIdentityAndRecognisedProviders)
{
    Subscription premium = subscription("s1", "https://vpn.example.com/a", {trojan("A", "a.example.com")});
    premium.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
    premium.params.set(QStringLiteral("hide-settings"), QStringLiteral("true"));
    Subscription plain = subscription("s2", "https://other.example.com/b", {trojan("A", "a.example.com")});
    plain.params.set(QStringLiteral("hide-settings"), QStringLiteral("true"));
    Subscription manual = subscription("manual", "", {trojan("M", "m.example.com")}, true);
    m_storage->subscriptions = {manual, plain, premium};
    m_storage->selected = QStringLiteral("gone");
    Providers::setList({{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}});
    AppController &app = start();

    const auto &subs = app.subscriptions();
    // subscriptionOf matches the server object within a subscription: the two A entries map to
    // their own subscriptions, and a freshly built A maps to none.
    EXPECT_EQ(app.subscriptionOf(subs[1].servers[0]), &subs[1]);
    EXPECT_EQ(app.subscriptionOf(subs[2].servers[0]), &subs[2]);
    EXPECT_EQ(app.subscriptionOf(test::server(trojan("A", "a.example.com"))), nullptr);
    // The same server in a plain and a recognised subscription gets the recognised one's parameters.
    ASSERT_TRUE(app.paramsOf(subs[1].servers[0]));
    EXPECT_EQ(app.paramsOf(subs[1].servers[0])->raw(QStringLiteral("providerid")), QStringLiteral("p1"));
    EXPECT_FALSE(app.paramsOf(subs[0].servers[0]));
    EXPECT_EQ(app.primarySubscription(), &subs[1]);
    // hide-settings is honoured only for the recognised provider's subscription.
    EXPECT_TRUE(app.settingsHidden(subs[2]));
    EXPECT_FALSE(app.settingsHidden(subs[1]));
    EXPECT_EQ(app.allServers().size(), 3u);
    // A vanished selection falls back to the first server without being rewritten.
    EXPECT_EQ(app.selectedId(), QStringLiteral("gone"));
    EXPECT_EQ(app.selected()->name(), QStringLiteral("M"));

    // Toggling the same id twice leaves the collapsed set empty again.
    app.toggleCollapsed(QStringLiteral("s2"));
    EXPECT_TRUE(app.collapsed().contains(QStringLiteral("s2")));
    app.toggleCollapsed(QStringLiteral("s2"));
    EXPECT_TRUE(app.collapsed().isEmpty());
}

TEST_F(ControllerTest, SavingSettingsRewritesTheDeviceHeaders)
{
    AppController &app = start();
    ASSERT_TRUE(m_storage->deviceHeaders);
    EXPECT_EQ((*m_storage->deviceHeaders)["hwid"], "0123456789abcdef0123456789abcdef");
    // Turning sendHwid off rewrites the stored device headers with a null hwid.
    run(app.saveSettings([](AppSettings &settings) { settings.sendHwid = false; }));
    EXPECT_FALSE(m_storage->settings.sendHwid);
    EXPECT_TRUE((*m_storage->deviceHeaders)["hwid"].is_null());
}

TEST_F(ControllerTest, BackgroundTimerRunsWhileUpdatesOrNotificationsAreWanted)
{
    m_storage->settings.updateOnLaunch = false;
    m_storage->settings.pushEnabled = true;
    AppController &app = start();
    // With push enabled, start-up asks for the background timer once.
    EXPECT_EQ(m_backend->timerRequests, (std::vector<bool>{true}));

    struct Step {
        std::function<void(AppSettings &)> change;
        std::vector<bool> requests;  // all the requests so far
    };
    const Step steps[] = {
        {[](AppSettings &s) { s.updateOnLaunch = true; }, {true}},  // still wanted: systemd is not asked again
        {[](AppSettings &s) { s.pushEnabled = false; }, {true}},
        {[](AppSettings &s) { s.updateOnLaunch = false; }, {true, false}},  // both off
        {[](AppSettings &s) { s.sendHwid = false; }, {true, false}},
        {[](AppSettings &s) { s.pushEnabled = true; }, {true, false, true}},
    };
    // A new request is made only when the wanted state flips, where "wanted" means updateOnLaunch
    // or pushEnabled is on.
    for (const Step &step : steps) {
        run(app.saveSettings(step.change));
        EXPECT_EQ(m_backend->timerRequests, step.requests);
    }
    EXPECT_FALSE(app.systemdMissing());

    // The next save turns both off, so a request is made; its noSystemd answer sets
    // systemdMissing.
    m_backend->timerAnswer = BackgroundTimerState::noSystemd;
    run(app.saveSettings([](AppSettings &s) { s.pushEnabled = false; }));
    EXPECT_TRUE(app.systemdMissing());
}

TEST_F(ControllerTest, DisposeStopsEventsAndTheTimer)
{
    AppController &app = start();
    int changes = 0;
    QObject::connect(&app, &AppController::changed, [&] { ++changes; });
    // After dispose(), published statuses are not applied and toggleCollapsed emits no changed().
    app.dispose();
    m_backend->publish(VpnStatus::connecting(QStringLiteral("A")));
    app.toggleCollapsed(QStringLiteral("x"));
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(app.status().state, VpnState::idle);
}

}  // namespace
}  // namespace zevi
