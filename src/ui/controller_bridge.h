#pragma once
// The controller as the screens see it: plain properties recomputed after every change, and
// operations that QML starts and may follow with .then(). The root screen answers the
// controller's questions (consent, statistics) through it and hears its events as signals.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QList>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

#include <optional>

class QQmlEngine;
class QJSEngine;

namespace zevi {

// One question of the controller waiting for the root screen's answer; emits once.
class PendingAnswer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void answered(bool shown, bool value);
};

class ControllerBridge : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(App)
    QML_SINGLETON

    Q_PROPERTY(zevi::AppController *controller READ controller CONSTANT)
    Q_PROPERTY(QObject *notifications READ notifications CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(bool pinging READ pinging NOTIFY changed)
    Q_PROPERTY(bool connecting READ connecting NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(double since READ since NOTIFY changed)
    Q_PROPERTY(double upSpeed READ upSpeed NOTIFY changed)
    Q_PROPERTY(double downSpeed READ downSpeed NOTIFY changed)
    Q_PROPERTY(double upTotal READ upTotal NOTIFY changed)
    Q_PROPERTY(double downTotal READ downTotal NOTIFY changed)
    Q_PROPERTY(bool empty READ empty NOTIFY changed)
    Q_PROPERTY(QString selectedId READ selectedId NOTIFY changed)
    Q_PROPERTY(QString selectedName READ selectedName NOTIFY changed)
    Q_PROPERTY(QString manualProxyHint READ manualProxyHint NOTIFY changed)
    Q_PROPERTY(QString theme READ theme NOTIFY changed)
    Q_PROPERTY(QString coreVersion READ coreVersion NOTIFY changed)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)

public:
    // `controller` may be null (tests of screens without one): everything reads as empty. No
    // default constructor, so that QML takes the program's bridge from create().
    explicit ControllerBridge(AppController *controller, QObject *parent = nullptr);
    ~ControllerBridge() override;

    // The program's one bridge, handed to QML as the singleton App. Set before the engine loads.
    static void setInstance(ControllerBridge *bridge);
    static ControllerBridge *create(QQmlEngine *engine, QJSEngine *scriptEngine);

    AppController *controller() const { return m_controller; }
    QObject *notifications() const;
    bool ready() const { return m_controller && m_controller->ready(); }
    bool busy() const { return m_controller && m_controller->busy(); }
    bool pinging() const { return m_controller && m_controller->pinging(); }
    bool connecting() const { return m_controller && m_controller->connecting(); }
    QString error() const { return m_controller ? m_controller->errorText() : QString(); }
    QString state() const { return m_controller ? m_controller->stateName() : QStringLiteral("idle"); }
    double since() const { return m_status.since; }
    double upSpeed() const { return m_status.upSpeed; }
    double downSpeed() const { return m_status.downSpeed; }
    double upTotal() const { return m_status.upTotal; }
    double downTotal() const { return m_status.downTotal; }
    bool empty() const { return m_empty; }
    QString selectedId() const { return m_selectedId; }
    QString selectedName() const { return m_selectedName; }
    QString manualProxyHint() const { return m_manualProxyHint; }
    QString theme() const;
    QString coreVersion() const { return m_controller ? m_controller->coreVersion() : QString(); }
    static QString privacyUrl();

    // Operations. Each resolves once done; those that can fail resolve to the Russian message
    // of the failure, or "" when it went well.
    Q_INVOKABLE QCoro::QmlTask init();
    Q_INVOKABLE QCoro::QmlTask toggle();
    Q_INVOKABLE QCoro::QmlTask disconnectVpn();
    Q_INVOKABLE QCoro::QmlTask pingAll();
    // The selected server, silently.
    Q_INVOKABLE QCoro::QmlTask pingSelected();
    Q_INVOKABLE QCoro::QmlTask importAny(const QString &text);
    Q_INVOKABLE QCoro::QmlTask handleLink(const QString &text);
    Q_INVOKABLE QCoro::QmlTask updateWithNotice(const QString &subscriptionId);
    // Coming back to the foreground: the remote configuration (spaced by the controller) without
    // waiting, then the file the background work may have changed, then due updates.
    Q_INVOKABLE QCoro::QmlTask resume();

    // The root screen takes the controller's questions from here on: consentRequested and
    // statsRequested then wait for answerConsent / answerStats.
    Q_INVOKABLE void attachDialogs();
    Q_INVOKABLE void answerConsent(bool accepted);
    // `shown` false: no window to ask in; nothing is saved, so the notice comes again next time.
    Q_INVOKABLE void answerStats(bool shown, bool send);

    // Stops the core and restores the desktop proxy, then lets the controller go. Runs once;
    // later calls await the same end.
    QCoro::Task<> shutdown();

signals:
    void changed();
    void consentRequested();
    void statsRequested();
    // The controller's events, for the root screen.
    void alreadyAdded(const QString &subscriptionId, const QString &title);
    void releaseAvailable(const QVariantMap &release);
    void manualEntryRequested();

private:
    void recompute();

    QPointer<AppController> m_controller;
    VpnStatus m_status;
    bool m_empty = true;
    // The controller's revision last copied: a latency alone changes nothing shown here.
    std::optional<quint64> m_seenRevision;
    QString m_selectedId;
    QString m_selectedName;
    QString m_manualProxyHint;
    // Questions asked and not yet answered; one answer settles all of a kind.
    QList<QPointer<PendingAnswer>> m_consentWaiting;
    QList<QPointer<PendingAnswer>> m_statsWaiting;
    bool m_dialogsAttached = false;
    bool m_shutdownStarted = false;
    bool m_shutdownDone = false;
};

}  // namespace zevi
