#include "ui/shell/toast_bridge.h"

#include "core/notifications/notification_service.h"

namespace zevi {

void ToastBridge::show(QObject *service, const QString &message, bool isError) const
{
    auto *notifications = qobject_cast<NotificationService *>(service);
    if (!notifications)
        return;
    if (isError)
        notifications->error(message);
    else
        notifications->success(message);
}

}  // namespace zevi
