#pragma once
// Lets QML raise a success or error banner on a NotificationService, whose own operations are
// plain C++.

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class ToastBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Toasts)
    QML_SINGLETON

public:
    using QObject::QObject;
    // Does nothing when `service` is not a NotificationService.
    Q_INVOKABLE void show(QObject *service, const QString &message, bool isError) const;
};

}  // namespace zevi
