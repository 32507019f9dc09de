#pragma once
// The desktop's notification service (org.freedesktop.Notifications on the session bus). Our
// numbers are mapped to the ids the service hands out, so showing a number again replaces the
// notification that number showed.

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

namespace zevi {

class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(), QObject *parent = nullptr);

    // The notifier of this process; clicks on its notifications open "https://" payloads in the
    // user's browser and nothing else.
    static DesktopNotifier &shared();

    // True when the service accepted the notification. `payload` is empty for none; a
    // notification with a payload offers a default action.
    QCoro::Task<bool> notify(int number, QString title, QString body, QString payload);

    // Opens an "https://" address with the desktop's opener; anything else is ignored.
    static void openInBrowser(const QString &payload);

signals:
    // The user clicked a notification that carried a payload.
    void activated(const QString &payload);

private slots:
    void onActionInvoked(uint id, const QString &actionKey);

private:
    QDBusConnection m_bus;
    QHash<int, uint> m_idByNumber;
    QHash<uint, QString> m_payloadById;
};

}  // namespace zevi
