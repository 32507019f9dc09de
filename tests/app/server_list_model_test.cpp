// The server list's rows on a controller with fakes: sections and servers, the latency order,
// collapsed sections, and that a new latency is reported as a change of its one row.

#include "controller_fixture.h"
#include "ui/servers/server_list_logic.h"
#include "ui/servers/server_list_model.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>

namespace zevi {
namespace {

using test::ControllerTest;
using test::run;
using test::subscription;
using test::trojan;

QStringList names(const ServerListModel &model)
{
    QStringList result;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex index = model.index(row);
        result << (index.data(ServerListModel::SectionRole).toBool()
                       ? QStringLiteral("#") + index.data(ServerListModel::HeaderRole).value<SectionHeader>().title
                       : index.data(ServerListModel::NameRole).toString());
    }
    return result;
}

class ServerListModelTest : public ControllerTest {
public:
    ServerListModelTest()
    {
        m_storage->subscriptions = {
            subscription("Первая", "https://p.example.com/a",
                         {trojan("A", "a.example.com"), trojan("B", "b.example.com"), trojan("C", "c.example.com"),
                          trojan("D", "d.example.com")}),
            subscription("Вторая", "https://q.example.com/b", {trojan("E", "e.example.com")}),
        };
        m_tcp.answers[QStringLiteral("a.example.com:443")] = {120};
        m_tcp.answers[QStringLiteral("b.example.com:443")] = {-1};
        m_tcp.answers[QStringLiteral("d.example.com:443")] = {45};
    }
    Server serverNamed(const QString &name)
    {
        for (const Server &server : controller().allServers()) {
            if (server.name() == name)
                return server;
        }
        ADD_FAILURE() << name.toStdString();
        return {};
    }
};

TEST_F(ServerListModelTest, ListsEachSubscriptionBeforeItsServers)
{
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    EXPECT_EQ(names(model), (QStringList{"#Первая", "A", "B", "C", "D", "#Вторая", "E"}));
    // The card closes after its last server; a section without servers is closed by its header.
    EXPECT_TRUE(model.index(4).data(ServerListModel::LastInSectionRole).toBool());
    EXPECT_FALSE(model.index(3).data(ServerListModel::LastInSectionRole).toBool());
    EXPECT_TRUE(model.index(1).data(ServerListModel::FirstServerRole).toBool());
    EXPECT_FALSE(model.index(0).data(ServerListModel::LastInSectionRole).toBool());
}

TEST_F(ServerListModelTest, SortsByLatencyWhenAskedAnsweringServersFirst)
{
    m_storage->settings.sortByPing = true;
    AppController &app = start();
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")})
        run(app.pingOne(serverNamed(name)));
    ServerListModel model;
    model.setController(&app);
    // 120, -1, unmeasured and 45: fastest first, then failed and unmeasured in stored order.
    EXPECT_EQ(names(model), (QStringList{"#Первая", "D", "A", "B", "C", "#Вторая", "E"}));
    EXPECT_EQ(model.index(1).data(ServerListModel::LatencyRole), QVariant(45));
    EXPECT_FALSE(model.index(4).data(ServerListModel::LatencyRole).isValid());
    // The stored list keeps its order.
    EXPECT_EQ(app.subscriptions()[0].servers[0].name(), QStringLiteral("A"));

    run(app.saveSettings([](AppSettings &settings) { settings.sortByPing = false; }));
    EXPECT_EQ(names(model), (QStringList{"#Первая", "A", "B", "C", "D", "#Вторая", "E"}));
}

TEST_F(ServerListModelTest, ANewLatencyChangesExactlyItsRow)
{
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    run(app.pingOne(serverNamed(QStringLiteral("D"))));

    EXPECT_EQ(reset.count(), 0);
    // The probe marks the row as measuring and then stores the latency: both times row 4 alone,
    // reported by the controller's latency signal (the rebuild would name no roles).
    ASSERT_EQ(changed.count(), 2);
    for (const QList<QVariant> &signal : changed) {
        EXPECT_EQ(signal[0].toModelIndex().row(), 4);
        EXPECT_EQ(signal[1].toModelIndex().row(), 4);
        EXPECT_EQ(signal[2].value<QList<int>>(), (QList<int>{ServerListModel::LatencyRole, ServerListModel::MeasuringRole}));
    }
    EXPECT_EQ(model.index(4).data(ServerListModel::LatencyRole), QVariant(45));
    EXPECT_FALSE(model.index(4).data(ServerListModel::MeasuringRole).toBool());
}

TEST_F(ServerListModelTest, OnlyChangesItShowsRebuildTheRows)
{
    AppController &app = start();
    ServerListModel model;
    int builds = 0;
    model.clock = [&builds] {
        ++builds;
        return QDateTime::currentDateTime();
    };
    model.setController(&app);
    m_backend->publish({.state = VpnState::connected, .since = m_now});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    const int first = builds;

    // A latency goes to its row, the second's traffic figures are not shown: no walk over the list.
    run(app.pingOne(serverNamed(QStringLiteral("D"))));
    m_backend->publish({.state = VpnState::connected, .since = m_now, .upTotal = 10, .downTotal = 20});
    EXPECT_EQ(builds, first);

    app.toggleCollapsed(QStringLiteral("Вторая"));
    EXPECT_EQ(builds, first + 1);
    EXPECT_EQ(reset.count(), 1);
}

TEST_F(ServerListModelTest, AServerInTwoSubscriptionsGetsItsLatencyInBothRows)
{
    m_storage->subscriptions[1].servers.push_back(m_storage->subscriptions[0].servers[0]);
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    run(app.pingOne(serverNamed(QStringLiteral("A"))));

    QSet<int> rows;
    for (const QList<QVariant> &signal : changed)
        rows.insert(signal[0].toModelIndex().row());
    EXPECT_EQ(rows, (QSet<int>{1, 7}));
    EXPECT_EQ(model.index(1).data(ServerListModel::LatencyRole), QVariant(120));
    EXPECT_EQ(model.index(7).data(ServerListModel::LatencyRole), QVariant(120));
}

TEST_F(ServerListModelTest, SortedByLatencyANewAnswerMovesItsRow)
{
    m_storage->settings.sortByPing = true;
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    EXPECT_EQ(names(model), (QStringList{"#Первая", "A", "B", "C", "D", "#Вторая", "E"}));
    run(app.pingOne(serverNamed(QStringLiteral("D"))));
    EXPECT_EQ(names(model), (QStringList{"#Первая", "D", "A", "B", "C", "#Вторая", "E"}));
    EXPECT_EQ(model.index(1).data(ServerListModel::LatencyRole), QVariant(45));
}

TEST_F(ServerListModelTest, SelectionMovesBetweenTwoRows)
{
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    run(app.select(serverNamed(QStringLiteral("A"))));
    EXPECT_TRUE(model.index(1).data(ServerListModel::SelectedRole).toBool());

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    run(app.select(serverNamed(QStringLiteral("E"))));
    QList<int> rows;
    for (const QList<QVariant> &signal : changed)
        rows << signal[0].toModelIndex().row();
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    EXPECT_EQ(rows, (QList<int>{1, 6}));
    EXPECT_FALSE(model.index(1).data(ServerListModel::SelectedRole).toBool());
    EXPECT_TRUE(model.index(6).data(ServerListModel::SelectedRole).toBool());
}

TEST_F(ServerListModelTest, ACollapsedSectionShowsOnlyItsHeader)
{
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    app.toggleCollapsed(QStringLiteral("Первая"));
    EXPECT_EQ(names(model), (QStringList{"#Первая", "#Вторая", "E"}));
    const SectionHeader header = model.index(0).data(ServerListModel::HeaderRole).value<SectionHeader>();
    EXPECT_FALSE(header.expanded);
    EXPECT_EQ(header.title, QStringLiteral("Первая"));
    EXPECT_TRUE(model.index(0).data(ServerListModel::LastInSectionRole).toBool());
    app.toggleCollapsed(QStringLiteral("Первая"));
    EXPECT_EQ(model.rowCount(), 7);
}

TEST_F(ServerListModelTest, ARefreshedServerInTheSameRowShowsItsNewTexts)
{
    AppController &app = start();
    ServerListModel model;
    model.setController(&app);
    EXPECT_EQ(model.index(6).data(ServerListModel::DetailsRole).toString(), QStringLiteral("Trojan · TCP"));
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // Same address, port and label (so the same server id), now over TLS.
    m_source->panels[QStringLiteral("https://q.example.com/b")] = {
        {QStringLiteral("trojan://p@e.example.com:443?security=tls#E")}};
    run(app.updateSubscription(app.subscriptions()[1]));

    EXPECT_EQ(reset.count(), 0);
    QSet<int> rows;
    for (const QList<QVariant> &signal : changed)
        rows.insert(signal[0].toModelIndex().row());
    EXPECT_TRUE(rows.contains(6));
    EXPECT_EQ(model.index(6).data(ServerListModel::DetailsRole).toString(), QStringLiteral("Trojan · TCP · TLS"));
}

// Qt's model checker watches the model through a life of changes: rows added and removed,
// sections folded, latencies arriving one row at a time, a new order, the controller gone.
TEST_F(ServerListModelTest, KeepsTheModelContractThroughItsChanges)
{
    AppController &app = start();
    ServerListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    model.setController(&app);
    for (const QString &name : {QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("D")})
        run(app.pingOne(serverNamed(name)));
    app.toggleCollapsed(QStringLiteral("Первая"));
    app.toggleCollapsed(QStringLiteral("Первая"));
    run(app.saveSettings([](AppSettings &settings) { settings.sortByPing = true; }));
    run(app.pingAll());
    m_source->panels[QStringLiteral("https://q.example.com/b")] = {
        {QStringLiteral("trojan://p@e.example.com:443?security=tls#E"), QStringLiteral("trojan://p@f.example.com:443#F")}};
    run(app.updateSubscription(app.subscriptions()[1]));
    EXPECT_EQ(names(model), (QStringList{"#Первая", "D", "A", "B", "C", "#Вторая", "E", "F"}));
    run(app.removeSubscription(QStringLiteral("Первая")));
    EXPECT_EQ(names(model), (QStringList{"#Вторая", "E", "F"}));
    model.setController(nullptr);
    EXPECT_EQ(model.rowCount(), 0);
}

TEST(ServerListLogic, SummaryLine)
{
    Subscription fetched;
    fetched.updatedAt = QDateTime(QDate(2025, 3, 7), QTime(9, 5));
    EXPECT_EQ(serverlist::summaryLine(fetched, 0), QStringLiteral("07.03 09:05 · обновление 12 ч"));
    fetched.updateHours = 6;
    EXPECT_EQ(serverlist::summaryLine(fetched, 0), QStringLiteral("07.03 09:05 · обновление 6 ч"));
    EXPECT_EQ(serverlist::summaryLine(fetched, 2), QStringLiteral("07.03 09:05 · обновление 2 ч"));
    fetched.updatedAt.reset();
    EXPECT_EQ(serverlist::summaryLine(fetched, 0), QStringLiteral("обновление 6 ч"));

    Subscription manual;
    manual.manual = true;
    manual.servers.resize(3);
    EXPECT_EQ(serverlist::summaryLine(manual, 0), QStringLiteral("3 серв."));
}

TEST(ServerListLogic, TrafficExpiryAndLatencyTexts)
{
    UserInfo unlimited{.upload = 1024, .download = 512, .total = 0, .expire = 0};
    EXPECT_EQ(serverlist::trafficText(unlimited), QStringLiteral("1.5 КБ / ∞"));
    EXPECT_EQ(serverlist::expiryText(unlimited), QStringLiteral("Без срока"));
    const QDateTime expiry(QDate(2026, 3, 5), QTime(12, 0));
    UserInfo limited{.upload = 0, .download = 1024, .total = 2048, .expire = expiry.toSecsSinceEpoch()};
    EXPECT_EQ(serverlist::trafficText(limited), QStringLiteral("1.0 КБ / 2.0 КБ"));
    EXPECT_EQ(serverlist::expiryText(limited), QStringLiteral("до 05.03.2026"));

    const std::vector<std::tuple<std::optional<int>, bool, QString>> pings = {
        {std::nullopt, true, "…"}, {80, true, "…"}, {std::nullopt, false, "—"}, {-1, false, "н/д"}, {0, false, "0 мс"}, {87, false, "87 мс"}};
    for (const auto &[latency, measuring, expected] : pings)
        EXPECT_EQ(serverlist::pingText(latency, measuring), expected);
}

TEST(ServerListLogic, ProviderBanner)
{
    const qint64 now = 1'700'000'000;
    Subscription subscription;
    subscription.params.set(QStringLiteral("sub-info-text"), QStringLiteral("Оплатите"));
    subscription.params.set(QStringLiteral("sub-expire"), QStringLiteral("Скоро конец"));
    subscription.params.set(QStringLiteral("sub-info-button-link"), QStringLiteral("http://pay.example.com"));
    subscription.params.set(QStringLiteral("sub-info-color"), QStringLiteral("#ff0000"));

    subscription.userInfo.expire = now + 5 * 86400;
    auto banner = serverlist::providerBanner(subscription, now);
    EXPECT_EQ(banner.info, QStringLiteral("Оплатите"));
    EXPECT_EQ(banner.buttonText, QStringLiteral("Открыть"));
    EXPECT_FALSE(banner.tappable);  // not https
    EXPECT_EQ(banner.frame, QColor(255, 0, 0));

    // Two days left, and an expiry already past, both count as expiring soon.
    for (const qint64 expire : {now + 2 * 86400, now - 60}) {
        subscription.userInfo.expire = expire;
        EXPECT_EQ(serverlist::providerBanner(subscription, now).info, QStringLiteral("Скоро конец"));
    }
    subscription.params.set(QStringLiteral("sub-expire-button-link"), QStringLiteral("https://renew.example.com"));
    banner = serverlist::providerBanner(subscription, now);
    EXPECT_EQ(banner.link, QStringLiteral("https://renew.example.com"));
    EXPECT_TRUE(banner.tappable);

    Subscription bare;
    EXPECT_TRUE(serverlist::providerBanner(bare, now).empty());
    bare.params.set(QStringLiteral("premium-url"), QStringLiteral("http://premium.example.com"));
    banner = serverlist::providerBanner(bare, now);
    EXPECT_FALSE(banner.empty());
    EXPECT_FALSE(banner.premiumOpens);
}

TEST(ServerListLogic, FrameColourKeepsTheLow24BitsOpaque)
{
    const std::vector<std::pair<std::optional<QString>, std::optional<QColor>>> cases = {
        {QStringLiteral("#ff0000"), QColor(255, 0, 0)},
        {QStringLiteral("80ff0000"), QColor(255, 0, 0)},
        {QStringLiteral("#00a0ff"), QColor(0, 160, 255)},
        {QStringLiteral("red"), std::nullopt},
        {QStringLiteral("#"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto &[value, expected] : cases) {
        const auto colour = serverlist::frameColour(value);
        EXPECT_EQ(colour, expected) << value.value_or("none").toStdString();
        if (colour)
            EXPECT_EQ(colour->alpha(), 255);
    }
}

TEST(ServerListLogic, ActiveAndAgo)
{
    const QDateTime now(QDate(2025, 3, 7), QTime(12, 0));
    EXPECT_TRUE(serverlist::isActive(UserInfo{.upload = 1, .download = 1, .total = 0, .expire = 0}, now));
    EXPECT_FALSE(serverlist::isActive(UserInfo{.upload = 60, .download = 40, .total = 100, .expire = now.addDays(30).toSecsSinceEpoch()}, now));
    EXPECT_FALSE(serverlist::isActive(UserInfo{.upload = 0, .download = 0, .total = 0, .expire = now.addDays(-1).toSecsSinceEpoch()}, now));

    const std::vector<std::pair<qint64, QString>> cases = {
        {30, "только что"}, {59 * 60, "59 мин назад"}, {60 * 60, "1 ч назад"}, {(23 * 60 + 59) * 60, "23 ч назад"},
        {24 * 3600, "6 марта 2025"}};
    for (const auto &[secondsAgo, expected] : cases)
        EXPECT_EQ(serverlist::ago(now.addSecs(-secondsAgo), now), expected);
}

}  // namespace
}  // namespace zevi
