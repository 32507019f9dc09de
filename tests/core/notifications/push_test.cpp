#include "core/notifications/push.h"

#include "support/private_session_bus.h"
#include "support/wait_until.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QTemporaryDir>
#include <QVariantMap>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

namespace zevi {
namespace {

// The desktop's notification service as a test sees it: it records what it is asked to show and
// can refuse a title.
class FakeNotificationService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Shown {
        uint id;
        uint replaces;
        QString summary;
        QString body;
        QStringList actions;
    };
    QList<Shown> shown;
    QString refusedTitle;

public slots:
    uint Notify(const QString &, uint replaces, const QString &, const QString &summary, const QString &body,
                const QStringList &actions, const QVariantMap &, int)
    {
        if (summary == refusedTitle) {
            sendErrorReply(QDBusError::Failed, QStringLiteral("refused"));
            return 0;
        }
        const uint id = replaces != 0 ? replaces : uint(shown.size() + 1);
        shown.append({id, replaces, summary, body, actions});
        return id;
    }
};

constexpr qint64 kNow = 1'800'000'000;  // seconds
constexpr qint64 kDay = 86400;

RemotePush push(const QString &id, qint64 at, const QString &url = {})
{
    RemotePush p;
    p.id = id;
    p.title = QStringLiteral("Новости ") + id;
    p.text = QStringLiteral("Текст ") + id;
    p.url = url;
    p.at = at;
    return p;
}

class PushTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(bus.started());
        QDBusConnection serviceSide = bus.connect(QStringLiteral("service"));
        ASSERT_TRUE(serviceSide.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &service,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serviceSide.registerService(QStringLiteral("org.freedesktop.Notifications")));
        notifier = std::make_unique<DesktopNotifier>(bus.connect(QStringLiteral("client")), [this](const QString &p) {
            Push::open(p, [this](const QString &address) { opened << address; });
        });
    }

    Push makePush() { return Push(preferences, [this] { return now * 1000; }, notifier.get()); }

    void deliver(const QList<RemotePush> &pushes, const QStringList &providers = {})
    {
        RemoteConfig config;
        config.pushes = pushes;
        QCoro::waitFor(makePush().deliver(config, QStringLiteral("linux"), providers, QStringLiteral("1.6.0")));
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        for (const auto &s : service.shown)
            titles << s.summary;
        return titles;
    }

    void click(uint id, const QString &action = QStringLiteral("default"))
    {
        QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                         QStringLiteral("org.freedesktop.Notifications"),
                                                         QStringLiteral("ActionInvoked"));
        signal << id << action;
        bus.connect(QStringLiteral("service")).send(signal);
    }

    test::PrivateSessionBus bus;
    FakeNotificationService service;
    std::unique_ptr<DesktopNotifier> notifier;
    QTemporaryDir dir;
    PreferenceStore preferences{dir.filePath(QStringLiteral("preferences.json"))};
    qint64 now = kNow;
    QStringList opened;
};

TEST_F(PushTest, FirstDeliveryOnlyRecordsWhenItStarted)
{
    deliver({push(QStringLiteral("a"), kNow - 10)});
    EXPECT_TRUE(service.shown.isEmpty());
    EXPECT_EQ(preferences.integer(QStringLiteral("push_since")), kNow);

    now += 60;
    deliver({push(QStringLiteral("a"), kNow - 10), push(QStringLiteral("b"), kNow + 30)});
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Новости b")});
}

TEST_F(PushTest, ShowsEachDueMessageOnceAndAcknowledgesIt)
{
    preferences.setInteger(QStringLiteral("push_since"), kNow - kDay);
    RemotePush otherProvider = push(QStringLiteral("c"), kNow - 5);
    otherProvider.provider = QStringLiteral("someone-else");
    const QList<RemotePush> pushes{push(QStringLiteral("a"), kNow - 10, QStringLiteral("https://example.org/a")),
                                   push(QStringLiteral("old"), kNow - 2 * kDay), otherProvider,
                                   push(QStringLiteral("d"), kNow - 1)};

    deliver(pushes, {QStringLiteral("mine")});
    ASSERT_EQ(shownTitles(), (QStringList{QStringLiteral("Новости a"), QStringLiteral("Новости d")}));
    EXPECT_EQ(service.shown[0].body, QStringLiteral("Текст a"));
    EXPECT_EQ(service.shown[0].actions.value(0), QStringLiteral("default"));
    EXPECT_TRUE(service.shown[1].actions.isEmpty());
    EXPECT_EQ(preferences.textList(QStringLiteral("push_seen")), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));
    EXPECT_EQ(preferences.textList(QStringLiteral("tm_acks")), (QStringList{QStringLiteral("a"), QStringLiteral("d")}));

    now += 7 * kDay;
    deliver(pushes, {QStringLiteral("mine")});
    EXPECT_EQ(service.shown.size(), 2);
}

TEST_F(PushTest, MessageTheDesktopRefusedIsTriedAgainLater)
{
    preferences.setInteger(QStringLiteral("push_since"), kNow - kDay);
    service.refusedTitle = QStringLiteral("Новости a");
    deliver({push(QStringLiteral("a"), kNow - 10), push(QStringLiteral("b"), kNow - 10)});
    EXPECT_EQ(preferences.textList(QStringLiteral("push_seen")), QStringList{QStringLiteral("b")});

    service.refusedTitle.clear();
    deliver({push(QStringLiteral("a"), kNow - 10), push(QStringLiteral("b"), kNow - 10)});
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Новости b"), QStringLiteral("Новости a")}));
}

TEST_F(PushTest, KeepsTheNewestHundredSeenIds)
{
    preferences.setInteger(QStringLiteral("push_since"), kNow - kDay);
    QStringList seen;
    for (int i = 0; i < 100; ++i)
        seen << QStringLiteral("old%1").arg(i);
    preferences.setTextList(QStringLiteral("push_seen"), seen);

    deliver({push(QStringLiteral("x"), kNow - 1), push(QStringLiteral("y"), kNow - 1)});
    const QStringList kept = preferences.textList(QStringLiteral("push_seen")).value();
    ASSERT_EQ(kept.size(), 100);
    EXPECT_EQ(kept.first(), QStringLiteral("old2"));
    EXPECT_EQ(kept.mid(98), (QStringList{QStringLiteral("x"), QStringLiteral("y")}));
}

TEST_F(PushTest, SwitchedOffStopsMessagesButNotExpiryReminders)
{
    preferences.setInteger(QStringLiteral("push_since"), kNow - kDay);
    makePush().setEnabled(false);
    deliver({push(QStringLiteral("a"), kNow - 1)});
    EXPECT_TRUE(service.shown.isEmpty());

    QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Мой VPN"), kNow + kDay + 100));
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Мой VPN")});
}

TEST_F(PushTest, ExpiryReminderTexts)
{
    struct Case {
        qint64 expiresIn;
        QString body;  // empty: nothing shown
    };
    const Case cases[] = {
        {kDay * 5 / 2, QStringLiteral("Подписка закончится через 2 дн.")},
        {5 * 3600, QStringLiteral("Подписка заканчивается сегодня")},
        {3 * kDay, QStringLiteral("Подписка закончится через 3 дн.")},
        {3 * kDay + 1, {}},
        {0, {}},
        {-3600, {}},
    };
    for (const Case &c : cases) {
        preferences.remove(QStringLiteral("push_expiry"));
        service.shown.clear();
        QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Мой VPN"), kNow + c.expiresIn));
        if (c.body.isEmpty()) {
            EXPECT_TRUE(service.shown.isEmpty()) << c.expiresIn;
        } else {
            ASSERT_EQ(service.shown.size(), 1) << c.expiresIn;
            EXPECT_EQ(service.shown[0].body, c.body);
            EXPECT_TRUE(service.shown[0].actions.isEmpty());
        }
    }
}

TEST_F(PushTest, OneExpiryReminderADayForAllSubscriptions)
{
    QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Первая"), kNow + kDay));
    QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Вторая"), kNow + 2 * kDay));
    now += kDay - 1;
    QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Вторая"), kNow + 2 * kDay));
    EXPECT_EQ(shownTitles(), QStringList{QStringLiteral("Первая")});

    now += 1;
    QCoro::waitFor(makePush().expiryReminder(QStringLiteral("Вторая"), kNow + 2 * kDay));
    EXPECT_EQ(shownTitles(), (QStringList{QStringLiteral("Первая"), QStringLiteral("Вторая")}));
    // The same number: the second reminder takes the first one's place on the desktop.
    EXPECT_EQ(service.shown[1].replaces, service.shown[0].id);
}

TEST_F(PushTest, ClickOpensOnlySecureAddresses)
{
    Push p = makePush();
    QCoro::waitFor(p.show(1, QStringLiteral("s"), QStringLiteral("b"), QStringLiteral("https://example.org/news")));
    QCoro::waitFor(p.show(2, QStringLiteral("p"), QStringLiteral("b"), QStringLiteral("http://example.org/news")));
    QCoro::waitFor(p.show(3, QStringLiteral("n"), QStringLiteral("b"), std::nullopt));
    ASSERT_EQ(service.shown.size(), 3);

    click(service.shown[1].id);
    click(service.shown[2].id);
    click(service.shown[0].id, QStringLiteral("other"));
    click(999);
    click(service.shown[0].id);
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 5000));
    waitUntil([] { return false; }, 100);
    EXPECT_EQ(opened, QStringList{QStringLiteral("https://example.org/news")});
}

TEST(PushNumberTest, StableAndNotNegative)
{
    EXPECT_EQ(Push::numberFor(QStringLiteral("spring-sale")), Push::numberFor(QStringLiteral("spring-sale")));
    EXPECT_NE(Push::numberFor(QStringLiteral("a")), Push::numberFor(QStringLiteral("b")));
    for (const QString &id : {QString(), QStringLiteral("x"), QStringLiteral("очень длинный идентификатор")})
        EXPECT_GE(Push::numberFor(id), 0);
}

TEST(PushWithoutDesktopTest, NothingToShowOnIsNotAFailure)
{
    // No notification service on this bus: the message is not marked as seen, nothing throws.
    test::PrivateSessionBus bus;
    ASSERT_TRUE(bus.started());
    DesktopNotifier notifier(bus.connect(QStringLiteral("lonely")), {});
    QTemporaryDir dir;
    PreferenceStore preferences(dir.filePath(QStringLiteral("p.json")));
    preferences.setInteger(QStringLiteral("push_since"), kNow - kDay);
    Push p(preferences, [] { return kNow * 1000; }, &notifier);
    RemoteConfig config;
    config.pushes = {push(QStringLiteral("a"), kNow - 1)};
    QCoro::waitFor(p.deliver(config, QStringLiteral("linux"), {}, QStringLiteral("1.6.0")));
    EXPECT_FALSE(preferences.contains(QStringLiteral("push_seen")));
}

}  // namespace
}  // namespace zevi

#include "push_test.moc"
