/*
 * Tests the background pass over stored subscriptions, remote configuration, pushes and
 * statistics, against a loopback HTTP server whose answers depend only on the request path. Each
 * test stores state through Storage, PreferenceStore, Telemetry or RemoteConfigStore, builds a
 * BackgroundWork from services(), waits for one coroutine to finish, then checks the recorded
 * request paths and what was saved. Desktop notifications go over a private session bus to a
 * recording service. Only the remote test creates a notifier; elsewhere services() passes a null
 * one.
 */
#include "core/background/background_work.h"

#include "features/remote/telemetry.h"
#include "support/private_session_bus.h"
#include "support/temporary_home.h"
#include "support/test_http_server.h"

#include <QDBusContext>
#include <QDateTime>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace zevi {
namespace {

using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;

// One hour in milliseconds; the subscription ages below are built from it.
constexpr qint64 kHourMs = 60 * 60 * 1000;

// Takes the place of the desktop notification daemon once exported with ExportAllSlots on the
// private bus. Notify keeps each summary in arrival order and returns the new count, so the first
// notification gets id 1.
class RecordingNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QStringList titles;

public slots:
    uint Notify(const QString &, uint, const QString &, const QString &summary, const QString &, const QStringList &,
                const QVariantMap &, int)
    {
        titles << summary;
        return uint(titles.size());
    }
};

// Builds a subscription whose updatedAt lies updatedMsAgo before now, while nullopt leaves it
// never updated. The time is taken here, so once the update runs a 12-hour age is slightly over 12
// hours, and 12 hours minus a minute stays under unless a minute passes.
Subscription subscription(const QString &id, const QString &url, std::optional<qint64> updatedMsAgo,
                          std::optional<int> updateHours = std::nullopt)
{
    Subscription s;
    s.id = id;
    s.title = QStringLiteral("Подписка ") + id;
    s.url = url;
    if (updatedMsAgo)
        s.updatedAt = QDateTime::fromMSecsSinceEpoch(QDateTime::currentMSecsSinceEpoch() - *updatedMsAgo);
    s.updateHours = updateHours;
    return s;
}

class BackgroundWorkTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listenOnLoopback()); }

    QString url(const QString &path) const { return server.baseUrl() + path; }
    QStringList requestedPaths() const
    {
        QStringList paths;
        for (const TestHttpRequest &request : server.requests())
            paths << QString::fromUtf8(request.target);
        return paths;
    }

    BackgroundServices services()
    {
        BackgroundServices s;
        s.remoteAddresses = {QUrl(url(QStringLiteral("/one/config.json"))), QUrl(url(QStringLiteral("/two/config.json")))};
        s.statisticsEndpoint = QUrl(url(QStringLiteral("/stats")));
        s.notifier = notifier.get();
        return s;
    }

    void storeDeviceHeaders()
    {
        const DeviceHeaders headers{.userAgent = QStringLiteral("zevi/1.6.0"), .hwid = std::nullopt,
                                    .os = QStringLiteral("Linux"), .osVersion = {}, .model = {}};
        QCoro::waitFor(Storage().saveDeviceHeaders(headers.toJson()));
    }

    // Declared first, so it is constructed before the other members and destroyed after them.
    test::TemporaryHome home;
    // Answers by path alone. "/sub/missing" is checked before the wider "/sub/" prefix, which
    // returns one server line and a profile-title header. The first remote address fails with 503
    // and the second serves remoteDocument, read at request time so a test can change it before
    // running.
    TestHttpServer server{[this](const TestHttpRequest &request) -> TestHttpReply {
        const QByteArray path = request.target;
        if (path.startsWith("/sub/missing"))
            return {.status = 404};
        if (path.startsWith("/sub/"))
            return {.headers = {{"profile-title", "Обновлено"}}, .body = "vless://u@a.example:443#A\n"};
        if (path == "/one/config.json")
            return {.status = 503};
        if (path == "/two/config.json")
            return {.body = remoteDocument};
        if (path == "/stats")
            return {.status = 200};
        return {.status = 404};
    }};
    // Holds one push; its "at" of 1 lies above the push_since of 0 that the remote test stores.
    QByteArray remoteDocument = R"({"pushes": [{"id": "hello", "title": "Привет", "text": "Новости", "at": 1}]})";
    test::PrivateSessionBus bus;
    RecordingNotificationService desktop;
    // Null unless a test creates it; services() passes the raw pointer, so the other tests run
    // without a notifier.
    std::unique_ptr<DesktopNotifier> notifier;
};

TEST_F(BackgroundWorkTest, RefreshesOnlyDueSubscriptionsAndKeepsTheRest)
{
    storeDeviceHeaders();
    // A manual subscription with no URL and no update time, which the expectations show is never
    // requested.
    Subscription manual = subscription(QStringLiteral("m"), QString(), std::nullopt);
    manual.manual = true;
    // Ages around a 12-hour interval: "stale" at exactly 12 hours is due and "fresh" a minute
    // under is not. "hourly" is due after one hour through its own updateHours of 1, and "new" and
    // "gone" have never been updated.
    const std::vector<Subscription> stored{
        manual,
        subscription(QStringLiteral("fresh"), url(QStringLiteral("/sub/fresh")), 12 * kHourMs - 60'000),
        subscription(QStringLiteral("stale"), url(QStringLiteral("/sub/stale")), 12 * kHourMs),
        subscription(QStringLiteral("hourly"), url(QStringLiteral("/sub/hourly")), kHourMs, 1),
        subscription(QStringLiteral("new"), url(QStringLiteral("/sub/new")), std::nullopt),
        subscription(QStringLiteral("gone"), url(QStringLiteral("/sub/missing")), std::nullopt),
    };
    QCoro::waitFor(Storage().saveSubscriptions(stored));

    QCoro::waitFor(BackgroundWork(services()).updateStaleSubscriptions());

    // Requests follow the stored order and skip "m" and "fresh"; "missing" is still asked even
    // though it fails.
    EXPECT_EQ(requestedPaths(), (QStringList{QStringLiteral("/sub/stale"), QStringLiteral("/sub/hourly"),
                                             QStringLiteral("/sub/new"), QStringLiteral("/sub/missing")}));
    const std::vector<Subscription> saved = QCoro::waitFor(Storage().loadSubscriptions());
    ASSERT_EQ(saved.size(), stored.size());
    // Refreshed entries take the profile-title header as their title, "gone" keeps its own title
    // after the 404, and every entry stays in its place.
    const QStringList expectedTitles{QStringLiteral("Подписка m"),     QStringLiteral("Подписка fresh"),
                                     QStringLiteral("Обновлено"),      QStringLiteral("Обновлено"),
                                     QStringLiteral("Обновлено"),      QStringLiteral("Подписка gone")};
    for (size_t i = 0; i < saved.size(); ++i)
        EXPECT_EQ(saved[i].title, expectedTitles[qsizetype(i)]) << i;
    // Index 4 is "new", whose one-line body gives exactly one server.
    EXPECT_EQ(saved[4].servers.size(), 1u);
}

TEST_F(BackgroundWorkTest, DoesNothingBeforeTheWindowHasEverRun)
{
    // Nothing else is stored: no device headers, telemetry or push_since. In that state run()
    // sends no request at all, not even for a subscription that was never updated.
    QCoro::waitFor(Storage().saveSubscriptions({subscription(QStringLiteral("new"), url(QStringLiteral("/sub/new")),
                                                             std::nullopt)}));
    QCoro::waitFor(BackgroundWork(services()).run());
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(BackgroundWorkTest, RemoteTickFetchesDeliversAndReports)
{
    ASSERT_TRUE(bus.started());
    // The service side registers the notification object and bus name on one connection and the
    // notifier uses a second, so each notification really crosses the bus.
    QDBusConnection serviceSide = bus.connect(QStringLiteral("desktop"));
    ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop,
                                           QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
    notifier = std::make_unique<DesktopNotifier>(bus.connect(QStringLiteral("zevi")), DesktopNotifier::ClickHandler());

    PreferenceStore preferences;
    Telemetry().remember(Json{{"hwid", "h"}, {"version", "1.6.0"}}, true, QStringLiteral("linux"), {});
    // Zero lies below the push's "at" of 1.
    preferences.setInteger(QStringLiteral("push_since"), 0);

    QCoro::waitFor(BackgroundWork(services()).run());

    // The 503 from the first address falls through to the second, and the statistics report goes
    // out after the configuration.
    EXPECT_EQ(requestedPaths(), (QStringList{QStringLiteral("/one/config.json"), QStringLiteral("/two/config.json"),
                                             QStringLiteral("/stats")}));
    // Exactly one notification, whose summary is the push title.
    EXPECT_EQ(desktop.titles, QStringList{QStringLiteral("Привет")});
    EXPECT_TRUE(RemoteConfigStore().cached().has_value());
    // The shown push went out with the report and is no longer pending.
    EXPECT_EQ(preferences.textList(QStringLiteral("tm_acks")).value_or(QStringList()), QStringList());
}

TEST_F(BackgroundWorkTest, FailuresAreSwallowedAndTheKeptConfigurationStays)
{
    // Every step here fails: the subscription gets 404, the first remote address 503, and the
    // second a document whose pushes is not a list.
    storeDeviceHeaders();
    QCoro::waitFor(Storage().saveSubscriptions({subscription(QStringLiteral("gone"), url(QStringLiteral("/sub/missing")),
                                                             std::nullopt)}));
    // A valid configuration cached beforehand; the check below reads it back, unchanged, under the
    // remote_config_cache preference key.
    RemoteConfigStore().save(QStringLiteral(R"({"pushes": []})"));
    Telemetry().remember(Json{{"hwid", "h"}}, false, QStringLiteral("linux"), {});
    remoteDocument = R"({"pushes": "not a list"})";

    // waitFor returns normally, so none of these failures escapes run().
    QCoro::waitFor(BackgroundWork(services()).run());

    EXPECT_EQ(PreferenceStore().text(QStringLiteral("remote_config_cache")), QStringLiteral(R"({"pushes": []})"));
    // The failed subscription keeps its stored title.
    EXPECT_EQ(QCoro::waitFor(Storage().loadSubscriptions()).front().title, QStringLiteral("Подписка gone"));
}

}  // namespace
}  // namespace zevi

#include "background_work_test.moc"
