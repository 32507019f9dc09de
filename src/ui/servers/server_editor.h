#pragma once
// The server editor for QML: a working copy of one server (ServerEditState) with its rows as
// plain lists, the edits, and saving or dropping the user's edit through the controller.

#include "app/app_controller.h"
#include "ui/servers/server_editor_state.h"

#include <QObject>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

#include <memory>

namespace zevi {

class ServerEditor : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY serverChanged)
    Q_PROPERTY(QString subscriptionId READ subscriptionId WRITE setSubscriptionId NOTIFY serverChanged)
    Q_PROPERTY(QString serverId READ serverId WRITE setServerId NOTIFY serverChanged)
    // [{title, rows: [{key, kind, title, subtitle, value, current, hint, options: [[key, label]], checked}]}]
    Q_PROPERTY(QVariantList sections READ sections NOTIFY edited)
    Q_PROPERTY(bool dirty READ dirty NOTIFY edited)
    Q_PROPERTY(bool loaded READ loaded NOTIFY serverChanged)
    // A saved edit applies to the server: it can be dropped.
    Q_PROPERTY(bool edited READ hasSavedEdit NOTIFY serverChanged)
    Q_PROPERTY(QString source READ source NOTIFY serverChanged)

public:
    using QObject::QObject;

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);
    QString subscriptionId() const { return m_subscriptionId; }
    void setSubscriptionId(const QString &id);
    QString serverId() const { return m_serverId; }
    void setServerId(const QString &id);

    QVariantList sections() const { return m_sections; }
    bool dirty() const { return m_state && m_state->dirty(); }
    bool loaded() const { return bool(m_state); }
    bool hasSavedEdit() const { return m_server && m_server->fixedId.has_value(); }
    QString source() const { return m_server ? m_server->source : QString(); }

    Q_INVOKABLE void editText(const QString &key, const QString &text);
    Q_INVOKABLE void pick(const QString &key, const QString &value);
    Q_INVOKABLE void setSwitch(const QString &key, bool on);
    // False when the text is not JSON; nothing changes then.
    Q_INVOKABLE bool editJson(const QString &key, const QString &text);
    Q_INVOKABLE QCoro::QmlTask save();
    Q_INVOKABLE QCoro::QmlTask reset();

    ServerEditState *state() { return m_state.get(); }

signals:
    void serverChanged();
    void edited();

private:
    void load();
    void publish();

    QPointer<AppController> m_controller;
    QString m_subscriptionId;
    QString m_serverId;
    std::optional<Server> m_server;
    std::unique_ptr<ServerEditState> m_state;
    QVariantList m_sections;
};

}  // namespace zevi
