// Importing, refreshing, removing and editing subscriptions and servers.

#include "controller_fixture.h"

namespace zevi {
namespace {

using test::ControllerTest;
using test::failureOf;
using test::PanelAnswer;
using test::run;
using test::subscription;
using test::trojan;

const QString kPanel = QStringLiteral("https://panel.example.com/sub/token");

TEST_F(ControllerTest, ImportRefusalsCarryTheirSentences)
{
    AppController &app = start();
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("  \n "), QStringLiteral("Вставьте ссылку на подписку или сервер")},
        {QStringLiteral("hello"), QStringLiteral("Это не похоже на ссылку подписки")},
        {QStringLiteral("dmxlc3M6Ly9h"), QStringLiteral("Это не похоже на ссылку подписки")},
        {QStringLiteral("{\"outbounds\": 3}"), QStringLiteral("Не удалось разобрать конфигурацию")},
        {QStringLiteral("[]"), QStringLiteral("Не удалось разобрать конфигурацию")},
        {QStringLiteral("https://unknown.example.com/x"), QStringLiteral("Файл недоступен")},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(run(failureOf(app.importAny(input))), expected) << input.toStdString();
    EXPECT_TRUE(app.subscriptions().empty());
    EXPECT_FALSE(app.busy());
}

TEST_F(ControllerTest, AddressWithoutSchemeIsFetchedOverHttpsAndGoesFirst)
{
    m_source->panels[kPanel] = PanelAnswer{{trojan("P1", "p1.example.com"), trojan("P2", "p2.example.com")}};
    m_tcp.defaultAnswer = 12;
    AppController &app = start();
    ASSERT_TRUE(run(app.importAny(trojan("M", "m.example.com"))));
    std::vector<bool> busy;
    QObject::connect(&app, &AppController::changed, [&] { busy.push_back(app.busy()); });

    EXPECT_TRUE(run(app.importAny(QStringLiteral("  panel.example.com/sub/token\nignored"))));
    ASSERT_EQ(app.subscriptions().size(), 2u);
    const Subscription &added = app.subscriptions().front();
    EXPECT_EQ(added.url, kPanel);
    EXPECT_EQ(added.id, QString::number(m_now));
    EXPECT_EQ(added.title, QStringLiteral("panel.example.com"));
    EXPECT_TRUE(app.subscriptions().back().manual);
    EXPECT_EQ(busy.front(), true);
    EXPECT_EQ(m_storage->subscriptions.size(), 2u);
    // The manual server stays selected; the import pings everything.
    EXPECT_EQ(app.selected()->name(), QStringLiteral("M"));
    ASSERT_TRUE(waitUntil([&] { return !app.pinging(); }, 2000));
    EXPECT_EQ(app.pings().size(), 3);
}

// Whatever the download reads is accepted by the import; only an address without a dotted host
// is refused.
TEST_F(ControllerTest, ImportAcceptsEveryAddressTheDownloadReads)
{
    const QStringList accepted = {
        QStringLiteral("https://panel.example.com/sub/abc|def"),
        QStringLiteral("https://panel.example.com/api/{token}/clash"),
        QStringLiteral("https://panel.example.com/sub/my list?name=a b"),
        QStringLiteral("panel.example.com:8443/s/%7Bx%7D^y"),
    };
    for (const QString &address : accepted) {
        ControllerTest fixture;
        const QString normalized = RemnawaveSource::normalizeUrl(address);
        fixture.m_source->panels[normalized] = PanelAnswer{{trojan("A", "a.example.com")}};
        AppController &app = fixture.start();
        EXPECT_EQ(run(failureOf(app.importAny(address))), std::nullopt) << address.toStdString();
        EXPECT_EQ(fixture.m_source->fetched, std::vector<QString>{normalized});
        ASSERT_EQ(app.subscriptions().size(), 1u);
        EXPECT_EQ(app.subscriptions()[0].title, QStringLiteral("panel.example.com"));
    }
    AppController &app = start();
    for (const QString address : {QStringLiteral("https:///only/a/path"), QStringLiteral("http://localhost/sub"),
                                  QStringLiteral("https://[::1]/sub"), QStringLiteral("https://exa mple.com/x")})
        EXPECT_EQ(run(failureOf(app.importAny(address))), QStringLiteral("Это не похоже на ссылку подписки"))
            << address.toStdString();
    EXPECT_TRUE(m_source->fetched.empty());
}

TEST_F(ControllerTest, AlreadySubscribedAddressIsPublishedBeforeConsent)
{
    m_storage->subscriptions = {subscription("s1", kPanel, {trojan("A", "a.example.com")})};
    AppController &app = start();
    int asked = 0;
    app.askConsent = [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return true;
    };
    std::vector<QString> published;
    QObject::connect(&app, &AppController::alreadyAddedEvents,
                     [&](const Subscription &existing) { published.push_back(existing.id); });
    EXPECT_FALSE(run(app.importAny(kPanel)));
    EXPECT_EQ(published, std::vector<QString>{QStringLiteral("s1")});
    EXPECT_EQ(asked, 0);
    EXPECT_TRUE(m_source->fetched.empty());
}

TEST_F(ControllerTest, ConsentIsAskedOnceAndItsRefusalAddsNothing)
{
    m_source->panels[kPanel] = PanelAnswer{{trojan("P1", "p1.example.com")}};
    AppController &app = start();
    bool answer = false;
    int asked = 0;
    app.askConsent = [&]() -> QCoro::Task<bool> {
        ++asked;
        co_return answer;
    };
    EXPECT_EQ(run(failureOf(app.importAny(kPanel))), QStringLiteral("Подписка не добавлена"));
    EXPECT_TRUE(app.subscriptions().empty());
    EXPECT_TRUE(m_source->fetched.empty());

    answer = true;
    EXPECT_TRUE(run(app.importAny(kPanel)));
    EXPECT_TRUE(m_storage->settings.dataNoticeAccepted);
    EXPECT_TRUE(m_storage->settings.statsNoticeShown);
    EXPECT_EQ(m_remote->consent, true);
    EXPECT_EQ(app.selected()->name(), QStringLiteral("P1"));
    EXPECT_EQ(asked, 2);
}

TEST_F(ControllerTest, ShareLinksGoToTheManualCollectionOnce)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {})};
    AppController &app = start();
    ASSERT_TRUE(run(app.importAny(trojan("A", "a.example.com"))));
    ASSERT_EQ(app.subscriptions().size(), 2u);
    const Subscription &manual = app.subscriptions().back();
    EXPECT_TRUE(manual.manual);
    EXPECT_EQ(manual.id, QStringLiteral("manual"));
    EXPECT_EQ(manual.title, QStringLiteral("Добавлено вручную"));
    EXPECT_EQ(app.selectedId(), manual.servers[0].id());

    const QString three = trojan("A", "a.example.com") + u'\n' + trojan("B", "b.example.com") + QStringLiteral("\r\n\r\n")
                        + trojan("C", "c.example.com");
    EXPECT_TRUE(run(app.importAny(three)));
    EXPECT_EQ(app.subscriptions().back().servers.size(), 3u);
    EXPECT_TRUE(run(app.importAny(trojan("B", "b.example.com"))));
    EXPECT_EQ(app.subscriptions().back().servers.size(), 3u);
    EXPECT_EQ(m_storage->subscriptions.back().servers.size(), 3u);
}

TEST_F(ControllerTest, LinkFromOutsideReportsAndOffersManualEntry)
{
    AppController &app = start();
    int requests = 0;
    QObject::connect(&app, &AppController::manualEntryRequests, [&] { ++requests; });
    run(app.handleLink(QStringLiteral("zevi://import/")));
    const auto shown = app.notifications().current();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->kind, NotificationKind::error);
    EXPECT_EQ(shown->actionLabel, QStringLiteral("Вставить вручную"));
    app.notifications().triggerAction();
    EXPECT_EQ(requests, 1);
}

TEST_F(ControllerTest, UpdateMovesTheSelectionOnlyWhenDisconnected)
{
    const QString a = trojan("A", "a.example.com");
    m_storage->subscriptions = {subscription("s1", kPanel, {a, trojan("B", "b.example.com")})};
    m_source->panels[kPanel] = PanelAnswer{{trojan("B", "b.example.com")}};
    m_storage->selected = test::server(a).id();
    AppController &app = start();

    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("A"), .since = m_now});
    run(app.updateSubscription(app.subscriptions().front()));
    EXPECT_EQ(notice(), QStringLiteral("Текущий сервер удалён из подписки"));
    EXPECT_EQ(app.selectedId(), test::server(a).id());

    m_backend->publish(VpnStatus::idle());
    run(app.updateWithNotice(app.subscriptions().front()));
    EXPECT_EQ(notice(), QStringLiteral("Подписка обновлена"));
    EXPECT_EQ(app.selected()->name(), QStringLiteral("B"));
    EXPECT_EQ(app.selectedId(), app.selected()->id());
    EXPECT_FALSE(app.busy());

    m_source->panels[kPanel] = PanelAnswer{{}, QStringLiteral("Подписка не найдена")};
    run(app.updateWithNotice(app.subscriptions().front()));
    EXPECT_EQ(notice(), QStringLiteral("Не удалось обновить подписку. Подписка не найдена"));
    EXPECT_FALSE(app.busy());
}

TEST_F(ControllerTest, UpdateSurvivesTheListChangingWhileItWaits)
{
    m_storage->subscriptions = {subscription("s1", kPanel, {trojan("A", "a.example.com")})};
    m_source->panels[kPanel] = PanelAnswer{{trojan("New", "n.example.com")}, {}, 100};
    AppController &app = start();
    auto update = app.updateSubscription(app.subscriptions().front());
    // Many share-link imports grow the list (and move it in memory) during the download.
    for (int i = 0; i < 20; ++i)
        run(app.importAny(trojan(QStringLiteral("M%1").arg(i), QStringLiteral("m%1.example.com").arg(i))));
    run(app.removeSubscription(QStringLiteral("manual")));
    ASSERT_TRUE(waitUntil([&] { return !app.busy(); }, 2000));
    ASSERT_EQ(app.subscriptions().size(), 1u);
    EXPECT_EQ(app.subscriptions()[0].servers[0].name(), QStringLiteral("New"));
}

// An edit, a rename or a reset saved while the subscription downloads is what the user sees
// afterwards, in memory and in the file; the servers themselves come from the answer.
TEST_F(ControllerTest, EditsSavedDuringARefreshSurviveIt)
{
    const QString a = trojan("A", "a.example.com");
    for (const bool reset : {false, true}) {
        ControllerTest fixture;
        Subscription stored = subscription("s1", kPanel, {a, trojan("B", "b.example.com")});
        const QString editedId = test::server(a).id();
        Json edit = Json::object();
        edit["name"] = "Прежний";
        edit["outbound"] = test::server(a).outbound();
        if (reset)
            stored.overrides[toStd(editedId)] = edit;
        stored.applyOverrides();
        fixture.m_storage->subscriptions = {stored};
        fixture.m_source->panels[kPanel] = PanelAnswer{{a, trojan("C", "c.example.com")}};
        AppController &app = fixture.start();

        fixture.m_source->held = true;
        QCoro::Task<> update = app.updateSubscription(app.subscriptions().front());
        ASSERT_TRUE(app.busy());
        if (reset) {
            run(app.resetServerEdit(QStringLiteral("s1"), app.allServers().front()));
        } else {
            Json outbound = test::server(a).outbound();
            outbound["settings"]["servers"][0]["address"] = "x.example.com";
            run(app.saveServerEdit(QStringLiteral("s1"), app.allServers().front(), outbound, QStringLiteral("Мой сервер")));
        }
        fixture.m_source->held = false;
        run(std::move(update));

        for (const Subscription &result : {app.subscriptions().front(), fixture.m_storage->subscriptions.front()}) {
            ASSERT_EQ(result.servers.size(), 2u);
            EXPECT_EQ(result.servers[1].name(), QStringLiteral("C"));
            EXPECT_EQ(result.overrides.contains(toStd(editedId)), !reset);
            EXPECT_EQ(result.servers[0].name(), reset ? QStringLiteral("A") : QStringLiteral("Мой сервер"));
            EXPECT_EQ(result.servers[0].address, reset ? QStringLiteral("a.example.com") : QStringLiteral("x.example.com"));
            EXPECT_EQ(result.servers[0].id(), editedId);
        }
    }
}

TEST_F(ControllerTest, RefreshAllNotices)
{
    struct Case {
        const char *name;
        bool withPanel;
        bool panelFails;
        int latency;
        QString expected;
        NotificationKind kind;
    };
    const Case cases[] = {
        {"download fails", true, true, 10, QStringLiteral("Не удалось обновить подписку. Проверьте соединение"), NotificationKind::error},
        {"both fine", true, false, 10, QStringLiteral("Подписка и пинг обновлены"), NotificationKind::success},
        {"manual only", false, false, 87, QStringLiteral("Пинг обновлён: 87 мс"), NotificationKind::success},
        {"no answer", true, false, -1, QStringLiteral("Подписка обновлена, пинг недоступен"), NotificationKind::warning},
        {"manual only, no answer", false, false, -1, QStringLiteral("Пинг недоступен"), NotificationKind::warning},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ControllerTest fixture;
        std::vector<Subscription> list = {subscription("manual", "", {trojan("M", "m.example.com")}, true)};
        if (c.withPanel) {
            list.insert(list.begin(), subscription("s1", kPanel, {trojan("A", "a.example.com")}));
            fixture.m_source->panels[kPanel] = c.panelFails ? PanelAnswer{{}, QStringLiteral("Файл недоступен")}
                                                            : PanelAnswer{{trojan("A", "a.example.com")}};
        }
        fixture.m_storage->subscriptions = list;
        fixture.m_tcp.defaultAnswer = c.latency;
        AppController &app = fixture.start();
        run(app.refreshAll());
        EXPECT_EQ(fixture.notice(), c.expected);
        EXPECT_EQ(fixture.noticeKind(), c.kind);
        EXPECT_FALSE(app.pinging());
    }
}

TEST_F(ControllerTest, StaleSubscriptionsAreUpdatedAtTheirHour)
{
    Subscription daily = subscription("s1", kPanel, {trojan("A", "a.example.com")});
    daily.updateHours = 24;
    daily.updatedAt = QDateTime::fromMSecsSinceEpoch(m_now);
    Subscription refusing = subscription("s2", "https://vpn.example.com/b", {trojan("B", "b.example.com")});
    refusing.params.set(QStringLiteral("providerid"), QStringLiteral("p1"));
    refusing.params.set(QStringLiteral("subscription-auto-update-enable"), QStringLiteral("0"));
    m_storage->subscriptions = {daily, refusing, subscription("manual", "", {trojan("M", "m.example.com")}, true)};
    m_storage->settings.updateHours = 0;
    m_source->panels[kPanel] = PanelAnswer{{trojan("A", "a.example.com")}};
    Providers::setList({{QStringLiteral("p1"), {sha256Hex("vpn.example.com")}}});
    AppController &app = start();

    m_now += (23 * 60 + 59) * 60'000;
    run(app.updateAllIfNeeded());
    EXPECT_TRUE(m_source->fetched.empty());
    m_now += 60'000;
    run(app.updateAllIfNeeded());
    EXPECT_EQ(m_source->fetched, std::vector<QString>{kPanel});
    EXPECT_EQ(notice(), QStringLiteral("Подписка обновлена"));
}

// An interval of 0 kept from an older answer means none: the 12-hour default, not a refresh (and a
// banner) every quarter of an hour.
TEST_F(ControllerTest, ZeroIntervalFallsBackToTwelveHours)
{
    Subscription zero = subscription("s1", kPanel, {trojan("A", "a.example.com")});
    zero.updateHours = 0;
    zero.updatedAt = QDateTime::fromMSecsSinceEpoch(m_now);
    m_storage->subscriptions = {zero};
    m_storage->settings.updateHours = 0;
    m_source->panels[kPanel] = PanelAnswer{{trojan("A", "a.example.com")}};
    AppController &app = start();
    m_now += AppController::kUpdateCheckSeconds * 1000LL;
    run(app.updateAllIfNeeded());
    EXPECT_TRUE(m_source->fetched.empty());
    m_now += 12 * 3600'000LL;
    run(app.updateAllIfNeeded());
    EXPECT_EQ(m_source->fetched, std::vector<QString>{kPanel});
}

TEST_F(ControllerTest, RemovingTheLastManualServerRemovesTheCollection)
{
    m_storage->subscriptions = {subscription("s1", kPanel, {trojan("A", "a.example.com")}),
                                subscription("manual", "", {trojan("M", "m.example.com")}, true)};
    AppController &app = start();
    run(app.removeServer(app.subscriptions()[0].servers[0]));  // not a manual server: stays
    EXPECT_EQ(app.allServers().size(), 2u);
    run(app.removeServer(app.subscriptions()[1].servers[0]));
    ASSERT_EQ(app.subscriptions().size(), 1u);
    EXPECT_FALSE(app.subscriptions()[0].manual);
    EXPECT_EQ(m_storage->subscriptions.size(), 1u);

    run(app.removeSubscription(QStringLiteral("s1")));
    EXPECT_TRUE(app.subscriptions().empty());
    EXPECT_FALSE(app.selectedId());
}

TEST_F(ControllerTest, EditingTwiceKeepsOneOverrideAndResetBringsBackTheLink)
{
    const QString link = QStringLiteral("vless://11111111-2222-3333-4444-555555555555@a.example.com:443?security=none#Alpha");
    m_storage->subscriptions = {subscription("s1", kPanel, {link})};
    AppController &app = start();
    const Server original = app.allServers().front();
    const auto edited = [&](const char *address) {
        Json outbound = original.outbound();
        outbound["settings"]["vnext"][0]["address"] = address;
        return outbound;
    };

    run(app.saveServerEdit(QStringLiteral("s1"), original, edited("b.example.com"), QStringLiteral("Первый")));
    run(app.saveServerEdit(QStringLiteral("s1"), app.allServers().front(), edited("c.example.com"), QStringLiteral("Второй")));
    const Subscription &stored = app.subscriptions().front();
    EXPECT_EQ(stored.overrides.size(), 1u);
    EXPECT_EQ(app.allServers().front().name(), QStringLiteral("Второй"));
    EXPECT_EQ(app.allServers().front().address, QStringLiteral("c.example.com"));

    run(app.resetServerEdit(QStringLiteral("s1"), app.allServers().front()));
    EXPECT_TRUE(app.subscriptions().front().overrides.empty());
    EXPECT_EQ(app.allServers().front().name(), QStringLiteral("Alpha"));
    EXPECT_EQ(app.allServers().front().address, QStringLiteral("a.example.com"));
    EXPECT_EQ(m_storage->subscriptions.front().overrides.size(), 0u);
}

}  // namespace
}  // namespace zevi
