#pragma once
// QML's App: the program's controller, and what only the window does with it. Screens read the
// controller's state from App.controller's own properties; here are the operations QML starts and
// may follow with .then(), the controller's questions the root screen answers (consent,
// statistics), its events for the root screen, and the window's end.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroQmlTask>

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

class App : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // The program's controller; the QML tests point it at a controller on fakes.
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)
    Q_PROPERTY(QString privacyUrl READ privacyUrl CONSTANT)

public:
    // `controller` may be null (tests of screens without one). No default constructor, so that
    // QML takes the program's App from create().
    explicit App(AppController *controller, QObject *parent = nullptr);
    ~App() override;

    // The program's one App, handed to QML as the singleton. Set before the engine loads.
    static void setInstance(App *app);
    static App *create(QQmlEngine *engine, QJSEngine *scriptEngine);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);
    static QString privacyUrl();

    // Operations; each resolves once done.
    Q_INVOKABLE QCoro::QmlTask init();
    Q_INVOKABLE QCoro::QmlTask toggle();
    // The selected server, silently.
    Q_INVOKABLE QCoro::QmlTask pingSelected();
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
    void controllerChanged();
    void consentRequested();
    void statsRequested();
    // The controller's events, for the root screen.
    void alreadyAdded(const QString &subscriptionId, const QString &title);
    void releaseAvailable(const QVariantMap &release);
    void manualEntryRequested();
    void shutdownFinished();

private:
    void detachDialogs();

    QPointer<AppController> m_controller;
    QList<QMetaObject::Connection> m_listeners;
    // Questions asked and not yet answered; one answer settles all of a kind.
    QList<QPointer<PendingAnswer>> m_consentWaiting;
    QList<QPointer<PendingAnswer>> m_statsWaiting;
    bool m_dialogsAttached = false;
    bool m_shutdownStarted = false;
    bool m_shutdownDone = false;
};

}  // namespace zevi
