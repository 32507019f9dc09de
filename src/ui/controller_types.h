#pragma once
// The controller's own types as QML knows them, under their C++ names: read-only, made by the
// program, never by QML.

#include "app/app_controller.h"
#include "app/core_setup.h"
#include "core/notifications/notification_service.h"

#include <QtQml/qqmlregistration.h>

namespace zevi {

struct AppControllerForeign {
    Q_GADGET
    QML_FOREIGN(zevi::AppController)
    QML_NAMED_ELEMENT(AppController)
    QML_UNCREATABLE("The program makes the controller")
};

struct CoreSetupForeign {
    Q_GADGET
    QML_FOREIGN(zevi::CoreSetup)
    QML_NAMED_ELEMENT(CoreSetup)
    QML_UNCREATABLE("The controller makes it")
};

struct NotificationServiceForeign {
    Q_GADGET
    QML_FOREIGN(zevi::NotificationService)
    QML_NAMED_ELEMENT(NotificationService)
    QML_UNCREATABLE("The controller makes it")
};

}  // namespace zevi
