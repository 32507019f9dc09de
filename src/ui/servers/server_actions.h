#pragma once
// What the server list, the profile screen and the details sheet ask of the controller, for QML:
// servers and subscriptions are named by their ids, the controller's coroutines are started here
// and handed back as tasks QML can `.then()` on (true when the operation finished, false when it
// failed). `profiles` lists the fetched subscriptions as the profile screen shows them.

#include "app/app_controller.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

#include <functional>

namespace zevi {

class ServerActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QVariantList profiles READ profiles NOTIFY changed)

public:
    explicit ServerActions(QObject *parent = nullptr);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);

    Q_INVOKABLE QCoro::QmlTask select(const QString &subscriptionId, const QString &serverId);
    // Selects, then connects unless the selection already left the connection up.
    Q_INVOKABLE QCoro::QmlTask selectAndConnect(const QString &subscriptionId, const QString &serverId);
    Q_INVOKABLE QCoro::QmlTask updateSubscription(const QString &subscriptionId);
    Q_INVOKABLE QCoro::QmlTask pingAll();
    Q_INVOKABLE QCoro::QmlTask refreshAll();
    Q_INVOKABLE QCoro::QmlTask removeServer(const QString &subscriptionId, const QString &serverId);
    Q_INVOKABLE QCoro::QmlTask removeSubscription(const QString &subscriptionId);
    Q_INVOKABLE void toggleCollapsed(const QString &subscriptionId);

    Q_INVOKABLE bool settingsHidden(const QString &subscriptionId) const;
    // name, description, countryCode, protocol, transport, address, latency ("Не проверена", ...),
    // source, manual, settingsHidden; empty when the server is gone.
    Q_INVOKABLE QVariantMap serverDetails(const QString &subscriptionId, const QString &serverId) const;
    Q_INVOKABLE void copyText(const QString &text) const;

    QVariantList profiles() const;

    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

signals:
    void controllerChanged();
    void changed();

private:
    const Subscription *subscription(const QString &id) const;
    std::optional<Server> server(const QString &subscriptionId, const QString &serverId) const;

    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
};

}  // namespace zevi
