#include "ui/app_bridge.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <qcoro/qcorosignal.h>

#include <tuple>
#include <utility>

namespace zevi {

namespace {

App *&programApp()
{
    static App *app = nullptr;
    return app;
}

// Each question gets its own one-shot object to await, so a late or repeated answer cannot reach
// a question that is already settled.
void settle(QList<QPointer<PendingAnswer>> &waiting, bool shown, bool value)
{
    const QList<QPointer<PendingAnswer>> answers = std::exchange(waiting, {});
    for (const QPointer<PendingAnswer> &answer : answers)
        if (answer)
            emit answer->answered(shown, value);
}

}  // namespace

App::App(AppController *controller, QObject *parent) : QObject(parent)
{
    setController(controller);
}

void App::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    detachDialogs();
    for (const QMetaObject::Connection &listener : std::exchange(m_listeners, {}))
        disconnect(listener);
    m_controller = controller;
    if (controller) {
        m_listeners = {
            connect(controller, &AppController::alreadyAddedEvents, this,
                    [this](const Subscription &subscription) { emit alreadyAdded(subscription.id, subscription.title); }),
            connect(controller, &AppController::releaseEvents, this,
                    [this](const RemoteRelease &release) {
                        emit releaseAvailable({{QStringLiteral("version"), release.version},
                                               {QStringLiteral("minVersion"), release.minVersion},
                                               {QStringLiteral("url"), m_controller ? m_controller->updateUrl(release) : release.url},
                                               {QStringLiteral("notes"), release.notes},
                                               {QStringLiteral("required"), m_controller && m_controller->updateRequired()}});
                    }),
            connect(controller, &AppController::manualEntryRequests, this, &App::manualEntryRequested)};
    }
    emit controllerChanged();
}

void App::detachDialogs()
{
    // Nobody is left to answer: the questions count as refused.
    settle(m_consentWaiting, false, false);
    settle(m_statsWaiting, false, false);
    if (m_controller && m_dialogsAttached) {
        m_controller->askConsent = nullptr;
        m_controller->askStats = nullptr;
    }
    m_dialogsAttached = false;
}

App::~App()
{
    detachDialogs();
    if (programApp() == this)
        programApp() = nullptr;
}

void App::setInstance(App *app)
{
    programApp() = app;
}

App *App::create(QQmlEngine *, QJSEngine *)
{
    if (App *app = programApp()) {
        QJSEngine::setObjectOwnership(app, QJSEngine::CppOwnership);
        return app;
    }
    // An engine without the program around it (screen tests): an App with no controller yet.
    return new App(nullptr);
}

QString App::privacyUrl()
{
    return QStringLiteral("https://" ZEVI_REMOTE_PRIMARY_HOST "/privacy.html");
}

QCoro::QmlTask App::init()
{
    QPointer<AppController> controller = m_controller;
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->init();
    }(controller);
}

QCoro::QmlTask App::toggle()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->toggle();
    }(m_controller);
}

QCoro::QmlTask App::pingSelected()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (!controller)
            co_return;
        const std::optional<Server> selected = controller->selected();
        if (selected)
            co_await controller->pingOne(*selected, false);
    }(m_controller);
}

QCoro::QmlTask App::handleLink(const QString &text)
{
    return [](QPointer<AppController> controller, QString text) -> QCoro::Task<> {
        if (controller)
            co_await controller->handleLink(text);
    }(m_controller, text);
}

QCoro::QmlTask App::updateWithNotice(const QString &subscriptionId)
{
    return [](QPointer<AppController> controller, QString id) -> QCoro::Task<> {
        if (!controller)
            co_return;
        for (const Subscription &subscription : controller->subscriptions()) {
            if (subscription.id == id) {
                Subscription copy = subscription;
                co_await controller->updateWithNotice(std::move(copy));
                co_return;
            }
        }
    }(m_controller, subscriptionId);
}

QCoro::QmlTask App::resume()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (!controller || !controller->ready())
            co_return;
        controller->refreshRemote();
        co_await controller->reloadFromStorage();
        if (controller)
            co_await controller->updateAllIfNeeded();
    }(m_controller);
}

void App::attachDialogs()
{
    if (!m_controller || m_dialogsAttached)
        return;
    m_dialogsAttached = true;
    QPointer<App> self = this;
    m_controller->askConsent = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        const std::unique_ptr<PendingAnswer> pending = std::make_unique<PendingAnswer>();
        self->m_consentWaiting.append(pending.get());
        emit self->consentRequested();
        const std::tuple<bool, bool> answer = co_await qCoro(pending.get(), &PendingAnswer::answered);
        co_return std::get<1>(answer);
    };
    m_controller->askStats = [self]() -> QCoro::Task<bool> {
        if (!self)
            co_return false;
        const std::unique_ptr<PendingAnswer> pending = std::make_unique<PendingAnswer>();
        self->m_statsWaiting.append(pending.get());
        emit self->statsRequested();
        // Into a named value: structured bindings across co_await miscompile with g++ 12.
        const std::tuple<bool, bool> answer = co_await qCoro(pending.get(), &PendingAnswer::answered);
        if (!std::get<0>(answer) || !self || !self->m_controller)
            co_return false;
        AppController *controller = self->m_controller;
        const bool sendStats = std::get<1>(answer);
        co_await controller->saveSettings([sendStats](AppSettings &settings) {
            settings.statsNoticeShown = true;
            settings.statsEnabled = sendStats;
        });
        if (self && self->m_controller)
            co_await self->m_controller->syncTelemetry();
        co_return sendStats;
    };
}

void App::answerConsent(bool accepted)
{
    settle(m_consentWaiting, true, accepted);
}

void App::answerStats(bool shown, bool send)
{
    settle(m_statsWaiting, shown, send);
}

QCoro::Task<> App::shutdown()
{
    if (m_shutdownStarted) {
        while (!m_shutdownDone)
            co_await qCoro(this, &App::shutdownFinished);
        co_return;
    }
    m_shutdownStarted = true;
    QPointer<AppController> controller = m_controller;
    if (controller) {
        co_await controller->stopBackend();
        if (controller)
            controller->dispose();
    }
    m_shutdownDone = true;
    emit shutdownFinished();
}

}  // namespace zevi
