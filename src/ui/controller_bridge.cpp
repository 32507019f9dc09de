#include "ui/controller_bridge.h"

#include "features/subscription/data/subscription_service.h"
#include "features/subscription/domain/deep_link.h"

#include <QJSEngine>
#include <QQmlEngine>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>
#include <tuple>

namespace zevi {

namespace {

ControllerBridge *&programBridge()
{
    static ControllerBridge *bridge = nullptr;
    return bridge;
}

// The failure as the user may read it: our own exceptions carry a Russian sentence already.
QString messageOf(const std::exception_ptr &failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const SubscriptionException &error) {
        return error.message();
    } catch (const DeepLinkException &error) {
        return error.message();
    } catch (...) {
        return QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
    }
}

QString themeName(ThemeSetting theme)
{
    switch (theme) {
    case ThemeSetting::light:
        return QStringLiteral("light");
    case ThemeSetting::system:
        return QStringLiteral("system");
    case ThemeSetting::dark:
        break;
    }
    return QStringLiteral("dark");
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

ControllerBridge::ControllerBridge(AppController *controller, QObject *parent)
    : QObject(parent)
    , m_controller(controller)
{
    if (!controller)
        return;
    connect(controller, &AppController::changed, this, &ControllerBridge::recompute);
    connect(controller, &AppController::alreadyAddedEvents, this, [this](const Subscription &subscription) {
        emit alreadyAdded(subscription.id, subscription.title);
    });
    connect(controller, &AppController::releaseEvents, this, [this](const RemoteRelease &release) {
        emit releaseAvailable({{QStringLiteral("version"), release.version},
                               {QStringLiteral("minVersion"), release.minVersion},
                               {QStringLiteral("url"), m_controller ? m_controller->updateUrl(release) : release.url},
                               {QStringLiteral("notes"), release.notes},
                               {QStringLiteral("required"), m_controller && m_controller->updateRequired()}});
    });
    connect(controller, &AppController::manualEntryRequests, this, &ControllerBridge::manualEntryRequested);
    recompute();
}

ControllerBridge::~ControllerBridge()
{
    // Nobody is left to answer: the questions count as refused.
    settle(m_consentWaiting, false, false);
    settle(m_statsWaiting, false, false);
    if (m_controller && m_dialogsAttached) {
        m_controller->askConsent = nullptr;
        m_controller->askStats = nullptr;
    }
    if (programBridge() == this)
        programBridge() = nullptr;
}

void ControllerBridge::setInstance(ControllerBridge *bridge)
{
    programBridge() = bridge;
}

ControllerBridge *ControllerBridge::create(QQmlEngine *, QJSEngine *)
{
    if (ControllerBridge *bridge = programBridge()) {
        QJSEngine::setObjectOwnership(bridge, QJSEngine::CppOwnership);
        return bridge;
    }
    // An engine without the program around it (screen tests): a bridge with nothing behind it.
    return new ControllerBridge(nullptr);
}

QObject *ControllerBridge::notifications() const
{
    return m_controller ? m_controller->notificationService() : nullptr;
}

QString ControllerBridge::theme() const
{
    return m_controller ? themeName(m_controller->settings().theme) : QStringLiteral("dark");
}

QString ControllerBridge::privacyUrl()
{
    return QStringLiteral("https://" ZEVI_REMOTE_PRIMARY_HOST "/privacy.html");
}

void ControllerBridge::recompute()
{
    if (!m_controller || m_seenRevision == m_controller->revision())
        return;
    m_seenRevision = m_controller->revision();
    m_status = m_controller->status();

    // Runs on every status, once a second while connected: no walk over the servers.
    const auto &subscriptions = m_controller->subscriptions();
    m_empty = std::none_of(subscriptions.begin(), subscriptions.end(),
                           [](const Subscription &subscription) { return !subscription.servers.empty(); });

    const std::optional<Server> selected = m_controller->selected();
    m_selectedId = selected ? selected->id() : QString();
    m_selectedName = selected ? selected->name() : QString();

    const AppSettings &settings = m_controller->settings();
    m_manualProxyHint.clear();
    if (m_status.state == VpnState::connected && settings.proxyMode == ProxyMode::proxyOnly
        && !m_controller->systemProxyApplied()) {
        m_manualProxyHint = QStringLiteral("Укажите прокси вручную: HTTP 127.0.0.1:%1, SOCKS 127.0.0.1:%2")
                                .arg(settings.httpPort)
                                .arg(settings.socksPort);
    }
    emit changed();
}

QCoro::QmlTask ControllerBridge::init()
{
    QPointer<AppController> controller = m_controller;
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->init();
    }(controller);
}

QCoro::QmlTask ControllerBridge::toggle()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->toggle();
    }(m_controller);
}

QCoro::QmlTask ControllerBridge::disconnectVpn()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->disconnect();
    }(m_controller);
}

QCoro::QmlTask ControllerBridge::pingAll()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (controller)
            co_await controller->pingAll();
    }(m_controller);
}

QCoro::QmlTask ControllerBridge::pingSelected()
{
    return [](QPointer<AppController> controller) -> QCoro::Task<> {
        if (!controller)
            co_return;
        const std::optional<Server> selected = controller->selected();
        if (selected)
            co_await controller->pingOne(*selected, false);
    }(m_controller);
}

QCoro::QmlTask ControllerBridge::importAny(const QString &text)
{
    return [](QPointer<AppController> controller, QString text) -> QCoro::Task<QString> {
        if (!controller)
            co_return QString();
        std::exception_ptr failure;
        try {
            co_await controller->importAny(text);
        } catch (...) {
            failure = std::current_exception();
        }
        co_return failure ? messageOf(failure) : QString();
    }(m_controller, text);
}

QCoro::QmlTask ControllerBridge::handleLink(const QString &text)
{
    return [](QPointer<AppController> controller, QString text) -> QCoro::Task<> {
        if (controller)
            co_await controller->handleLink(text);
    }(m_controller, text);
}

QCoro::QmlTask ControllerBridge::updateWithNotice(const QString &subscriptionId)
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

QCoro::QmlTask ControllerBridge::resume()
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

void ControllerBridge::attachDialogs()
{
    if (!m_controller || m_dialogsAttached)
        return;
    m_dialogsAttached = true;
    QPointer<ControllerBridge> self = this;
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

void ControllerBridge::answerConsent(bool accepted)
{
    settle(m_consentWaiting, true, accepted);
}

void ControllerBridge::answerStats(bool shown, bool send)
{
    settle(m_statsWaiting, shown, send);
}

QCoro::Task<> ControllerBridge::shutdown()
{
    if (m_shutdownStarted) {
        while (!m_shutdownDone)
            co_await qCoro(this, &ControllerBridge::changed);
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
    emit changed();
}

}  // namespace zevi
