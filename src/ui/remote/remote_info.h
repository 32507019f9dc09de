#pragma once
// The controller's remote state as the update dialog and the remote cards show it: the offered
// release (as {version, minVersion, notes, url, required}, url already adapted to this device),
// the visible announcement, and the operations that record the user's answers.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

#include <qcoro/qcoroqmltask.h>

namespace zevi {

class RemoteInfo : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)
    // Empty when no update is offered.
    Q_PROPERTY(QVariantMap availableUpdate READ availableUpdate NOTIFY changed)
    Q_PROPERTY(bool updateRequired READ updateRequired NOTIFY changed)
    // {id, text, warning}; empty when none is shown.
    Q_PROPERTY(QVariantMap visibleAnnouncement READ visibleAnnouncement NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)

public:
    explicit RemoteInfo(QObject *parent = nullptr);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);

    QVariantMap availableUpdate() const;
    bool updateRequired() const;
    QVariantMap visibleAnnouncement() const;
    bool connected() const;

    Q_INVOKABLE QCoro::QmlTask markUpdatePrompted(const QString &version);
    Q_INVOKABLE QCoro::QmlTask dismissUpdate(const QString &version);
    Q_INVOKABLE QCoro::QmlTask dismissAnnouncement(const QString &id);

    // A release as QML sees it; the bridge hands release events over in the same shape.
    static QVariantMap releaseMap(const AppController &controller, const RemoteRelease &release);

signals:
    void controllerChanged();
    void changed();

private:
    QPointer<AppController> m_controller;
    QMetaObject::Connection m_listener;
};

// At most one update dialog in the whole process: the opener claims the guard first and hands it
// the dialog; closing the dialog, whichever way, releases it.
class UpdateDialogGuard : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool open READ open NOTIFY changed)
    Q_PROPERTY(QObject *dialog READ dialog NOTIFY changed)

public:
    static UpdateDialogGuard *instance();
    static UpdateDialogGuard *create(QQmlEngine *, QJSEngine *);

    bool open() const { return m_open; }
    QObject *dialog() const { return m_dialog; }

    // False when a dialog is open already.
    Q_INVOKABLE bool claim();
    Q_INVOKABLE void show(QObject *dialog);
    Q_INVOKABLE void release();

signals:
    void changed();

private:
    using QObject::QObject;
    bool m_open = false;
    QPointer<QObject> m_dialog;
};

}  // namespace zevi
