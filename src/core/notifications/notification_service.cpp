#include "core/notifications/notification_service.h"

namespace zevi {

NotificationService::NotificationService(QObject *parent) : QObject(parent)
{
    m_hideTimer.setSingleShot(true);
    // A coarse timer may run 5 % long: the banner keeps exactly its 3 or 6 seconds.
    m_hideTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_hideTimer, &QTimer::timeout, this, &NotificationService::hide);
}

void NotificationService::show(AppNotification notification)
{
    const int lifetime = notification.actionLabel.isEmpty() ? kPlainMs : kWithActionMs;
    m_current = std::make_shared<const AppNotification>(std::move(notification));
    ++m_serial;
    m_hideTimer.start(lifetime);
    emit changed();
}

void NotificationService::success(const QString &message)
{
    show({NotificationKind::success, message, {}, {}});
}

void NotificationService::warning(const QString &message)
{
    show({NotificationKind::warning, message, {}, {}});
}

void NotificationService::error(const QString &message, const QString &actionLabel, std::function<void()> onAction)
{
    show({NotificationKind::error, message, actionLabel, std::move(onAction)});
}

void NotificationService::hide()
{
    m_hideTimer.stop();
    if (!m_current)
        return;
    m_current.reset();
    emit changed();
}

void NotificationService::triggerAction()
{
    const auto shown = m_current;
    hide();
    if (shown && shown->onAction)
        shown->onAction();
}

void NotificationService::dispose()
{
    m_hideTimer.stop();
}

}  // namespace zevi
