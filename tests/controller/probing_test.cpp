// Latency: the TCP attempts, the median, the pool of four workers and the choice of the fastest.

#include "controller_fixture.h"

#include <tuple>

namespace zevi {
namespace {

using test::ControllerTest;
using test::run;
using test::subscription;
using test::trojan;

// Tests latency measurement through the controller. medianPing reduces a list of attempts to one
// value. pingOne probes a single server, over TCP or through the backend core. pingAll runs a pool
// of workers over every server. connect picks a server from the stored latencies. The fake TCP
// answers are keyed by "host:port", and m_tcp.calls records every attempt in order, so the tests
// check both the stored results and how many probes were made.
TEST(MedianPing, TakesTheMiddleOfTheAnsweredSamples)
{
    // Each case pairs the samples with the expected median, and -1 marks an unanswered attempt
    // that is dropped before choosing. {40, -1, 60} keeps {40, 60}, and with two values the upper
    // one, 60, is taken, as {60, 40} also shows. A list that is empty or holds only failures gives
    // -1, while 0 counts as an answer.
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{40, -1, 60}, 60}, {{40, 50, 60}, 50}, {{60, 40}, 60}, {{-1}, -1}, {{}, -1}, {{0}, 0}};
    for (const auto &[samples, expected] : cases)
        EXPECT_EQ(medianPing(samples), expected);
}

TEST_F(ControllerTest, TcpAttemptsStopAfterAFailedFirstOneAndSkipLaterFailures)
{
    m_storage->subscriptions = {
        subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com"), trojan("B", "b.example.com")})};
    // A answers three times (40, a failure, then 60), so its median is 60; B gets no entry, and
    // the test expects it to fail.
    m_tcp.answers[QStringLiteral("a.example.com:443")] = {40, -1, 60};
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();

    run(app.pingOne(servers[0]));
    EXPECT_EQ(app.pings().value(servers[0].id()), 60);
    run(app.pingOne(servers[1]));
    EXPECT_EQ(app.pings().value(servers[1].id()), -1);
    // Only one attempt reaches B: a failed first attempt ends the probe, whereas A's failure in
    // the middle did not stop its third attempt.
    EXPECT_EQ(std::count(m_tcp.calls.begin(), m_tcp.calls.end(), QStringLiteral("b.example.com:443")), 1);

    // A server that answered once and then fails is stored as failing.
    m_tcp.answers[QStringLiteral("a.example.com:443")] = {-1};
    // The second argument asks for a notice; A's stored 60 is replaced by -1, and a warning naming
    // A is raised.
    run(app.pingOne(servers[0], true));
    EXPECT_EQ(app.pings().value(servers[0].id()), -1);
    EXPECT_EQ(notice(), QStringLiteral("A: сервер не отвечает"));
    EXPECT_EQ(noticeKind(), NotificationKind::warning);
}

TEST_F(ControllerTest, UdpServersAndRealDelayGoThroughTheCore)
{
    // The hy2 server is measured by the backend from a configuration that contains its host, and
    // no TCP attempt is made for it.
    m_storage->subscriptions = {subscription(
        "s1", "https://p.example.com/a", {QStringLiteral("hy2://pw@h.example.com:443#H"), trojan("A", "a.example.com")})};
    m_backend->measureResult = 123;
    AppController &app = start();
    const std::vector<Server> servers = app.allServers();
    run(app.pingOne(servers[0]));
    EXPECT_EQ(app.pings().value(servers[0].id()), 123);
    EXPECT_TRUE(m_tcp.calls.empty());
    ASSERT_EQ(m_backend->measured.size(), 1u);
    EXPECT_TRUE(m_backend->measured[0].contains(QStringLiteral("h.example.com")));

    // Once the ping method is real delay, even the trojan server goes through the backend, so
    // m_tcp.calls stays empty.
    run(app.saveSettings([](AppSettings &settings) { settings.pingMethod = PingMethod::realDelay; }));
    run(app.pingOne(servers[1]));
    EXPECT_EQ(app.pings().value(servers[1].id()), 123);
    EXPECT_TRUE(m_tcp.calls.empty());
}

TEST_F(ControllerTest, PingOneOfAServerBeingMeasuredDoesNothing)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_tcp.defaultAnswer = 15;
    // The 50 ms delay keeps the first probe in flight while the second call is made.
    m_tcp.delayMs = 50;
    AppController &app = start();
    const Server a = app.allServers().front();
    auto running = app.pingOne(a);
    EXPECT_TRUE(app.measuring().contains(a.id()));
    // A repeated call for a server already in measuring() returns at once: no notice and no ping
    // stored yet, and the running probe later stores 15.
    run(app.pingOne(a, true));
    EXPECT_EQ(notice(), QString());
    EXPECT_FALSE(app.pings().contains(a.id()));
    ASSERT_TRUE(waitUntil([&] { return app.measuring().isEmpty(); }, 2000));
    EXPECT_EQ(app.pings().value(a.id()), 15);
}

TEST_F(ControllerTest, PingAllUsesFourWorkersFromTheEnd)
{
    QStringList links;
    for (int i = 1; i <= 6; ++i)
        links.append(trojan(QStringLiteral("S%1").arg(i), QStringLiteral("s%1.example.com").arg(i)));
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", links)};
    m_tcp.delayMs = 30;
    AppController &app = start();
    std::vector<std::pair<bool, qsizetype>> seen;  // (pinging, measuring) at every change
    QObject::connect(&app, &AppController::changed, [&] { seen.emplace_back(app.pinging(), app.measuring().size()); });

    // All six servers enter measuring() before any 30 ms probe can finish.
    auto pass = app.pingAll();
    EXPECT_TRUE(app.pinging());
    EXPECT_EQ(app.measuring().size(), 6);
    run(app.pingAll());  // a second run neither starts nor waits
    EXPECT_TRUE(app.pinging());
    ASSERT_TRUE(waitUntil([&] { return !app.pinging(); }, 3000));

    // Four workers take servers from the end of the list, so the first four attempts go to s6 down
    // to s3, and mostRunning shows that no more than four ran at once.
    const std::vector<QString> firstFour(m_tcp.calls.begin(), m_tcp.calls.begin() + 4);
    EXPECT_EQ(firstFour, (std::vector<QString>{"s6.example.com:443", "s5.example.com:443", "s4.example.com:443",
                                               "s3.example.com:443"}));
    EXPECT_EQ(m_tcp.mostRunning, 4);
    EXPECT_EQ(app.pings().size(), 6);
    EXPECT_TRUE(app.measuring().isEmpty());
    // The last changed() emission sees pinging cleared and measuring empty together.
    EXPECT_EQ(seen.back(), std::pair(false, qsizetype(0)));
}

TEST_F(ControllerTest, ALatencyNamesItsServerAndKeepsTheRevision)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_tcp.defaultAnswer = 33;
    AppController &app = start();
    const QString id = app.allServers().front().id();
    // At each latency signal: the server, whether it is being measured and its latency so far.
    std::vector<std::tuple<QString, bool, int>> heard;
    QObject::connect(&app, &AppController::latencyChanged, [&](const QString &server) {
        // The value() fallback of 0 stands for "no latency stored yet".
        heard.emplace_back(server, app.measuring().contains(server), app.pings().value(server, 0));
    });
    int changes = 0;
    QObject::connect(&app, &AppController::changed, [&] { ++changes; });
    const quint64 revision = app.revision();

    run(app.pingOne(app.allServers().front()));
    // Two signals arrive: one when measuring starts, with no latency yet, and one when 33 is
    // stored.
    EXPECT_EQ(heard, (std::vector<std::tuple<QString, bool, int>>{{id, true, 0}, {id, false, 33}}));
    // Listeners of changed() alone still hear both.
    EXPECT_EQ(changes, 2);
    // Latency updates leave the revision alone, while toggling a subscription's collapsed state
    // raises it without any latency signal.
    EXPECT_EQ(app.revision(), revision);

    app.toggleCollapsed(QStringLiteral("s1"));
    EXPECT_GT(app.revision(), revision);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(ControllerTest, PingAllWithoutServersRaisesAndLowersTheFlagOnce)
{
    AppController &app = start();
    std::vector<bool> flags;
    QObject::connect(&app, &AppController::changed, [&] { flags.push_back(app.pinging()); });
    // With no servers, pingAllWithNotice still raises pinging and then lowers it, with one
    // changed() for each, and raises no notice.
    run(app.pingAllWithNotice());
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(notice(), QString());
}

TEST_F(ControllerTest, PingAllWithNoticeReportsTheSelectedServer)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_tcp.defaultAnswer = 33;
    AppController &app = start();
    run(app.pingAllWithNotice());
    // The success notice reports the new latency of the selected server, 33 ms.
    EXPECT_EQ(notice(), QStringLiteral("Пинг обновлён: 33 мс"));
    EXPECT_EQ(noticeKind(), NotificationKind::success);
}

TEST_F(ControllerTest, PreferredProtocolGivesWayWhenNoneOfItAnswers)
{
    m_storage->subscriptions = {subscription(
        "s1", "https://p.example.com/a",
        {QStringLiteral("vless://11111111-2222-3333-4444-555555555555@v1.example.com:443?security=none#V1"),
         QStringLiteral("vless://11111111-2222-3333-4444-555555555555@v2.example.com:443?security=none#V2"),
         trojan("T", "t.example.com")})};
    // Auto-select prefers trojan: V1 answers 90, V2 answers 25, and T has no answer entry yet.
    m_storage->settings.autoSelect = true;
    m_storage->settings.preferredProtocol = QStringLiteral("trojan");
    m_tcp.answers[QStringLiteral("v1.example.com:443")] = {90};
    m_tcp.answers[QStringLiteral("v2.example.com:443")] = {25};
    AppController &app = start();
    // No trojan server answers, so the preference gives way and the fastest of all, V2 at 25, is
    // started.
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 1u);
    EXPECT_EQ(m_backend->started[0].serverName, QStringLiteral("V2"));

    // Once a trojan server answers, it wins although slower.
    m_tcp.answers[QStringLiteral("t.example.com:443")] = {200};
    run(app.connect());
    ASSERT_EQ(m_backend->started.size(), 2u);
    EXPECT_EQ(m_backend->started[1].serverName, QStringLiteral("T"));
}

}  // namespace
}  // namespace zevi
