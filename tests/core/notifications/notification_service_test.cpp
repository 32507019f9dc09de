#include "core/notifications/notification_service.h"

#include "support/wait_until.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zevi {
namespace {

void expectFreshTimer(const NotificationService &service, int lifetimeMs)
{
    EXPECT_EQ(service.lifetimeMs(), lifetimeMs);
    EXPECT_GT(service.remainingMs(), 0);
}

TEST(NotificationServiceTest, KindsAndLifetimes)
{
    NotificationService service;
    service.success(QStringLiteral("Сохранено"));
    EXPECT_EQ(service.current()->kind, NotificationKind::success);
    expectFreshTimer(service, 3000);

    service.warning(QStringLiteral("осторожно"));
    EXPECT_EQ(service.kindIndex(), 1);
    expectFreshTimer(service, 3000);

    service.error(QStringLiteral("Ошибка"), QStringLiteral("Повторить"), [] {});
    EXPECT_EQ(service.current()->kind, NotificationKind::error);
    EXPECT_EQ(service.actionLabel(), QStringLiteral("Повторить"));
    expectFreshTimer(service, 6000);

    service.error(QStringLiteral("Ошибка"));
    expectFreshTimer(service, 3000);
}

TEST(NotificationServiceTest, ReplacementRestartsTheTimerAndChangesIdentity)
{
    NotificationService service;
    QSignalSpy changes(&service, &NotificationService::changed);
    service.success(QStringLiteral("одно"));
    const auto first = service.current();
    const int firstSerial = service.serial();
    waitUntil([] { return false; }, 400);
    const int leftOfFirst = service.remainingMs();

    service.success(QStringLiteral("одно"));
    EXPECT_GT(service.remainingMs(), leftOfFirst);
    EXPECT_NE(service.current(), first);
    EXPECT_NE(service.serial(), firstSerial);
    expectFreshTimer(service, 3000);
    EXPECT_EQ(changes.count(), 2);
}

TEST(NotificationServiceTest, HidesItselfWhenTheTimerRunsOut)
{
    NotificationService service;
    service.success(QStringLiteral("Ссылка скопирована"));
    QSignalSpy changes(&service, &NotificationService::changed);
    EXPECT_TRUE(waitUntil([&] { return !service.showing(); }, 3500));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(service.message(), QString());
}

TEST(NotificationServiceTest, HideWithNothingShownNotifiesNobody)
{
    NotificationService service;
    QSignalSpy changes(&service, &NotificationService::changed);
    service.hide();
    EXPECT_EQ(changes.count(), 0);
    EXPECT_EQ(service.lifetimeMs(), -1);
}

TEST(NotificationServiceTest, ActionRunsAfterTheBannerIsHidden)
{
    NotificationService service;
    bool showingWhenRun = true;
    service.error(QStringLiteral("Не удалось"), QStringLiteral("Открыть"),
                  [&] { showingWhenRun = service.showing(); });
    service.triggerAction();
    EXPECT_FALSE(showingWhenRun);
    EXPECT_FALSE(service.showing());
}

TEST(NotificationServiceTest, DisposeStopsTheTimer)
{
    NotificationService service;
    service.success(QStringLiteral("x"));
    service.dispose();
    EXPECT_EQ(service.lifetimeMs(), -1);
    EXPECT_TRUE(service.showing());
}

}  // namespace
}  // namespace zevi
