#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus). Our
// numbers are mapped to the ids the service hands out, so showing a number again replaces the
// notification that number showed.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace zevi {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    // Receives the payload of a clicked notification.
    using ClickHandler = std::function<void(const QString &payload)>;

    static constexpr int kCallTimeoutMs = 5000;

    DesktopNotifier(QDBusConnection bus, ClickHandler onClick, QObject *parent = nullptr);

    // True when the service accepted the notification. An empty payload means none; a
    // notification with a payload offers a default action that hands it to the click handler.
    QCoro::Task<bool> notify(int number, QString title, QString body, QString payload);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);
    void onClosed(uint id, uint reason);

private:
    QDBusConnection m_bus;
    ClickHandler m_onClick;
    QHash<int, uint> m_idByNumber;
    QHash<uint, QString> m_payloadById;
};

}  // namespace zevi
