// The maker's services from the controller: fetch spacing, update offers and rollout, prompts,
// reminders and the headers of subscription requests.

#include "controller_fixture.h"
#include "platform/debian_architecture.h"

namespace zevi {
namespace {

using test::ControllerTest;
using test::run;
using test::subscription;
using test::trojan;

// Tests the controller's use of the remote service: how often the configuration is fetched, which
// releases are offered according to rollout, minimum version and dismissal, how often update
// prompts repeat, expiry reminders, provider recognition, the headers sent with subscription
// requests, and a configuration kept from the last run. withRelease builds a configuration with
// one linux release whose URL holds the "{abi}" placeholder; rollout defaults to 100 and
// minVersion to empty. Several tests build extra ControllerTest fixtures so that each case starts
// from fresh storage and a fresh fake remote.
RemoteConfig withRelease(QString version, QString minVersion = {}, int rollout = 100)
{
    RemoteConfig config;
    config.platforms[QStringLiteral("linux")] = RemoteRelease{.version = version,
                                                              .minVersion = minVersion,
                                                              .url = QStringLiteral("https://dl.example.com/{abi}/zevi-{abi}"),
                                                              .rollout = rollout};
    return config;
}

TEST_F(ControllerTest, RemoteIsFetchedAtMostEveryHalfHourFailuresIncluded)
{
    AppController &app = start();  // start-up fetched once, and failed
    EXPECT_EQ(m_remote->fetches, 1);
    m_remote->config = withRelease(QStringLiteral("1.6.0"));
    // After 29 minutes the spacing since the failed start-up fetch still holds, so nothing is
    // fetched; one more minute reaches 30, and the second fetch happens.
    m_now += 29 * 60'000;
    run(app.refreshRemote());
    EXPECT_EQ(m_remote->fetches, 1);
    m_now += 60'000;
    run(app.refreshRemote());
    EXPECT_EQ(m_remote->fetches, 2);
    EXPECT_EQ(app.release()->version, QStringLiteral("1.6.0"));
    EXPECT_EQ(m_remote->pushes, 1);
    EXPECT_EQ(m_remote->sends, 1);
}

TEST_F(ControllerTest, RolloutDecidesOptionalUpdatesOnly)
{
    // Rollout 0 with no minimum hides the optional release and rollout 100 offers it; with a
    // minimum version the release is offered even at rollout 0. Each offer emits releaseEvents
    // once.
    const std::vector<std::tuple<int, QString, bool>> cases = {
        {0, QString(), false}, {100, QString(), true}, {0, QStringLiteral("1.7.0"), true}};
    for (const auto &[rollout, minVersion, offered] : cases) {
        // Each case gets a fresh fixture; create() followed by init() lets the signal be connected
        // before start-up runs, so its emission is counted.
        ControllerTest fixture;
        fixture.m_remote->config = withRelease(QStringLiteral("1.7.0"), minVersion, rollout);
        std::vector<QString> events;
        AppController &app = fixture.create();
        QObject::connect(&app, &AppController::releaseEvents, [&](const RemoteRelease &r) { events.push_back(r.version); });
        run(app.init());
        EXPECT_EQ(app.availableUpdate().has_value(), offered) << rollout;
        EXPECT_EQ(events.size(), offered ? 1u : 0u) << rollout;
    }
}

TEST_F(ControllerTest, RolloutIsStablePerDeviceAndGrowsWithItsValue)
{
    AppController &app = start();
    int inAtHalf = 0;
    for (int i = 0; i < 200; ++i) {
        // Each version is a separate rollout draw: asking twice must give the same answer, and
        // raising the share from 50 to 51 may add this device but never drop it.
        RemoteRelease release{.version = QStringLiteral("2.0.%1").arg(i), .rollout = 50};
        const bool half = app.inRollout(release);
        EXPECT_EQ(app.inRollout(release), half);
        release.rollout = 51;
        EXPECT_TRUE(!half || app.inRollout(release));
        inAtHalf += half;
    }
    // Roughly half of the versions reach this device at 50 %.
    EXPECT_GT(inAtHalf, 60);
    EXPECT_LT(inAtHalf, 140);
}

TEST_F(ControllerTest, DismissedOptionalUpdateIsNotOfferedButANewerOneIs)
{
    m_remote->config = withRelease(QStringLiteral("1.7.0"));
    AppController &app = start();
    ASSERT_TRUE(app.availableUpdate());
    // Dismissal applies to the named version only, as the later 1.8.0 offer shows.
    run(app.dismissUpdate(QStringLiteral("1.7.0")));
    EXPECT_FALSE(app.availableUpdate());
    m_remote->config = withRelease(QStringLiteral("1.8.0"));
    // 31 minutes passes the fetch spacing, so refreshRemote downloads the configuration that
    // offers 1.8.0.
    m_now += 31 * 60'000;
    run(app.refreshRemote());
    ASSERT_TRUE(app.availableUpdate());
    EXPECT_EQ(app.availableUpdate()->version, QStringLiteral("1.8.0"));
    // Every "{abi}" names this machine's architecture (its own test holds it to dpkg's name).
    const QString abi = debianArchitecture();
    EXPECT_EQ(app.updateUrl(*app.availableUpdate()), QStringLiteral("https://dl.example.com/%1/zevi-%1").arg(abi));
    // A device map that knows its package flavour wins.
    ControllerTest other;
    // The backend's device map supplies "riscv64" for abi, and that value fills both placeholders
    // instead of the machine's architecture.
    other.m_backend->deviceMap[QStringLiteral("abi")] = QStringLiteral("riscv64");
    other.m_remote->config = withRelease(QStringLiteral("1.8.0"));
    AppController &flavoured = other.start();
    EXPECT_EQ(flavoured.updateUrl(*flavoured.availableUpdate()), QStringLiteral("https://dl.example.com/riscv64/zevi-riscv64"));
}

TEST_F(ControllerTest, RequiredUpdateIsPromptedOncePerRunOptionalOneEveryThreeDays)
{
    // A minVersion of 1.6.5 makes 1.7.0 a required update.
    m_remote->config = withRelease(QStringLiteral("1.7.0"), QStringLiteral("1.6.5"));
    AppController &app = start();
    run(app.dismissUpdate(QStringLiteral("1.7.0")));
    EXPECT_TRUE(app.updateRequired());
    EXPECT_TRUE(app.shouldPromptUpdate());  // dismissed, yet required
    // After one prompt, a required update is not prompted again, even ten days later, for the rest
    // of this controller's run.
    run(app.markUpdatePrompted(QStringLiteral("1.7.0")));
    EXPECT_FALSE(app.shouldPromptUpdate());
    m_now += 10LL * 24 * 3600 * 1000;
    EXPECT_FALSE(app.shouldPromptUpdate());

    ControllerTest optional;
    optional.m_remote->config = withRelease(QStringLiteral("1.7.0"));
    AppController &other = optional.start();
    run(other.markUpdatePrompted(QStringLiteral("1.7.0")));
    // Marking an optional prompt stores the current time. Exactly three days later there is still
    // no prompt; one millisecond more brings it back.
    EXPECT_EQ(optional.m_storage->settings.updatePromptAt, optional.m_now);
    optional.m_now += 3LL * 24 * 3600 * 1000;
    EXPECT_FALSE(other.shouldPromptUpdate());
    optional.m_now += 1;
    EXPECT_TRUE(other.shouldPromptUpdate());
}

TEST_F(ControllerTest, ExpiryRemindersOnlyForRecognisedProvidersThatAskForThem)
{
    Subscription asking = subscription("s1", "https://vpn.example.com/a", {trojan("A", "a.example.com")});
    asking.title = QStringLiteral("Мой VPN");
    asking.userInfo.expire = 1'800'000'000;
    asking.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
    asking.params.set(QStringLiteral("notification-subs-expire"), QStringLiteral("1"));
    Subscription unknown = asking;
    unknown.id = QStringLiteral("s2");
    unknown.url = QStringLiteral("https://other.example.com/a");
    // Both subscriptions ask for reminders with the same title and expiry, but only asking's host
    // matches the hash that is listed for provider p1.
    m_storage->subscriptions = {unknown, asking};
    m_remote->config = RemoteConfig{};
    m_remote->config->providers = {{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}};
    Providers::setList(m_remote->config->providers);
    start();
    // Exactly one reminder is sent, for the recognised subscription's title and expiry.
    EXPECT_EQ(m_remote->reminders, (std::vector<std::pair<QString, qint64>>{{QStringLiteral("Мой VPN"), 1'800'000'000}}));
}

TEST_F(ControllerTest, RequestHeadersFollowTheSettings)
{
    struct Case {
        QString userAgent;
        bool sendHwid;
        QString hwidOverride;
        QString expectedAgent;
        std::optional<QString> expectedHwid;
    };
    // The "happ" setting sends the Happ/4.13 agent and the device hwid. "zevi" sends the app's own
    // version, and an override replaces the hwid. With sendHwid false no hwid is sent, even when
    // an override is set.
    const Case cases[] = {
        {QStringLiteral("happ"), true, {}, QStringLiteral("Happ/4.13"), QStringLiteral("0123456789abcdef0123456789abcdef")},
        {QStringLiteral("zevi"), true, QStringLiteral("mine"), QStringLiteral("zevi/1.6.0"), QStringLiteral("mine")},
        {QStringLiteral("zevi"), false, QStringLiteral("mine"), QStringLiteral("zevi/1.6.0"), std::nullopt},
    };
    for (const Case &c : cases) {
        ControllerTest fixture;
        fixture.m_storage->settings.userAgent = c.userAgent;
        fixture.m_storage->settings.sendHwid = c.sendHwid;
        fixture.m_storage->settings.hwidOverride = c.hwidOverride;
        const QString panel = QStringLiteral("https://panel.example.com/s");
        fixture.m_source->panels[panel] = test::PanelAnswer{{trojan("A", "a.example.com")}};
        AppController &app = fixture.start();
        // Importing the panel link makes one request to the fake source, whose captured headers
        // are checked; os and osVersion come from the device whatever the settings are.
        run(app.importAny(panel));
        ASSERT_EQ(fixture.m_source->sentHeaders.size(), 1u);
        const DeviceHeaders &sent = fixture.m_source->sentHeaders[0];
        EXPECT_EQ(sent.userAgent, c.expectedAgent);
        EXPECT_EQ(sent.hwid, c.expectedHwid);
        EXPECT_EQ(sent.os, QStringLiteral("Linux"));
        EXPECT_EQ(sent.osVersion, QStringLiteral("Debian 12"));
    }
}

TEST_F(ControllerTest, RecognisedProviderMaySendTheHwidAnyway)
{
    Subscription premium = subscription("s1", "https://vpn.example.com/a", {trojan("A", "a.example.com")});
    premium.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
    // For a recognised provider this parameter overrides sendHwid false, so headers() still
    // carries the device hwid.
    premium.params.set(QStringLiteral("subscription-always-hwid-enable"), QStringLiteral("true"));
    m_storage->subscriptions = {premium};
    m_storage->settings.sendHwid = false;
    Providers::setList({{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}});
    AppController &app = start();
    EXPECT_EQ(app.headers().hwid, QStringLiteral("0123456789abcdef0123456789abcdef"));
}

// The configuration kept from the last run recognises providers from the very start: the device
// headers, the launch connection. A fresh one replaces it when it arrives.
TEST_F(ControllerTest, KeptRemoteConfigurationServesUntilAFreshOneArrives)
{
    // Runs once with only the kept configuration, and once with a fresh configuration that lists
    // no providers.
    for (const bool freshArrives : {false, true}) {
        ControllerTest fixture;
        Subscription premium = subscription("s1", "https://vpn.example.com/a", {trojan("A", "a.example.com")});
        premium.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
        premium.params.set(QStringLiteral("subscription-autoconnect"), QStringLiteral("1"));
        premium.params.set(QStringLiteral("subscription-always-hwid-enable"), QStringLiteral("1"));
        fixture.m_storage->subscriptions = {premium};
        fixture.m_storage->settings.sendHwid = false;
        fixture.m_tcp.defaultAnswer = 15;
        fixture.m_remote->cache = withRelease(QStringLiteral("1.6.0"));
        fixture.m_remote->cache->providers = {{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}};
        if (freshArrives)
            fixture.m_remote->config = withRelease(QStringLiteral("1.6.1"));
        AppController &app = fixture.create();
        // load() is called without refreshRemote, so the state before any download can be checked.
        run(app.load());

        // Before any download: the kept providers count.
        EXPECT_EQ(app.remote().platforms.at(QStringLiteral("linux")).version, QStringLiteral("1.6.0"));
        EXPECT_EQ(app.paramsOf(app.allServers().front()).has_value(), true);
        ASSERT_TRUE(fixture.m_storage->deviceHeaders);
        // Because the kept configuration recognises p1, the always-hwid parameter already puts the
        // hwid into the stored device headers.
        EXPECT_EQ((*fixture.m_storage->deviceHeaders)["hwid"], "0123456789abcdef0123456789abcdef");

        // refreshRemote replaces the kept configuration only when a fresh one arrives; otherwise
        // version 1.6.0 and the recognition of p1 remain.
        run(app.refreshRemote());
        EXPECT_EQ(app.remote().platforms.at(QStringLiteral("linux")).version,
                  freshArrives ? QStringLiteral("1.6.1") : QStringLiteral("1.6.0"));
        // The fresh configuration lists no provider: the subscription is no longer recognised.
        EXPECT_EQ(app.paramsOf(app.allServers().front()).has_value(), !freshArrives);
    }

    // With a kept configuration that recognises it, the provider's launch connection happens
    // even when the maker's host cannot be reached.
    ControllerTest launch;
    Subscription premium = subscription("s1", "https://vpn.example.com/a", {trojan("A", "a.example.com")});
    premium.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
    premium.params.set(QStringLiteral("subscription-autoconnect"), QStringLiteral("true"));
    launch.m_storage->subscriptions = {premium};
    launch.m_tcp.defaultAnswer = 15;
    // Only the cache is set, so the fetch has nothing to return, yet the kept provider list is
    // enough for the autoconnect parameter to take effect.
    launch.m_remote->cache = RemoteConfig{};
    launch.m_remote->cache->providers = {{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}};
    launch.start();
    // The launch connection runs in the background, so the test waits up to two seconds for the
    // backend to start.
    EXPECT_TRUE(waitUntil([&] { return !launch.m_backend->started.empty(); }, 2000));
}

TEST_F(ControllerTest, AnnouncementHidesWhenDismissed)
{
    RemoteConfig config;
    // The announcement stays visible until it is dismissed by its id, "a1".
    config.announcement = RemoteAnnouncement{.id = QStringLiteral("a1"), .text = QStringLiteral("Новости")};
    m_remote->config = config;
    AppController &app = start();
    ASSERT_TRUE(app.visibleAnnouncement());
    run(app.dismissAnnouncement(QStringLiteral("a1")));
    EXPECT_FALSE(app.visibleAnnouncement());
}

}  // namespace
}  // namespace zevi
