// Start-up, state, the backend's status events, lookups and the small operations on selection and
// settings.

#include "app/app_controller.h"

#include "app/controller_errors.h"
#include "core/vpn/desktop_backend.h"

#include <algorithm>

#include <qcoro/qcorotimer.h>

namespace zevi {

AppController::AppController(ControllerServices services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_notifications(new NotificationService(this))
{
    Q_ASSERT(m_services.backend && m_services.storage && m_services.source && m_services.remote && m_services.now
             && m_services.tcpConnect);
    CoreSetupHooks hooks;
    hooks.locate = [backend = m_services.backend.get()] { return backend->coreLocation(); };
    hooks.connectionActive = [this] {
        return m_status.state == VpnState::connected || m_status.state == VpnState::connecting;
    };
    hooks.installed = [this] { reloadCoreVersion(); };
    hooks.notifications = m_notifications;
    hooks.newest = m_services.newestCore;
    m_core = new CoreSetup(std::move(hooks), this);
    m_refreshTimer.setInterval(kUpdateCheckSeconds * 1000);
    QObject::connect(&m_refreshTimer, &QTimer::timeout, this, [this] { updateAllIfNeeded(); });
}

AppController::~AppController()
{
    dispose();
}

void AppController::notify()
{
    ++m_listRevision;
    ++m_revision;
    if (!m_disposed) {
        emit changed();
        publish(true);
    }
}

void AppController::notifyStatus()
{
    ++m_revision;
    if (!m_disposed) {
        emit changed();
        publish(false);
    }
}

void AppController::notifyLatency(const QString &serverId)
{
    if (m_disposed)
        return;
    emit latencyChanged(serverId);
    emit changed();
}

QString AppController::themeName() const
{
    switch (m_settings.theme) {
    case ThemeSetting::light:
        return QStringLiteral("light");
    case ThemeSetting::system:
        return QStringLiteral("system");
    case ThemeSetting::dark:
        break;
    }
    return QStringLiteral("dark");
}

void AppController::publish(bool listTouched)
{
    const QPointer self(this);
    Shown now;
    now.ready = m_ready;
    now.busy = m_busy;
    now.pinging = m_pinging;
    now.connecting = m_connecting;
    now.error = errorText();
    now.state = m_status.state;
    now.traffic = m_status;
    now.traffic.state = VpnState::idle;
    now.traffic.error.reset();
    now.traffic.server.clear();
    // Runs on every status, once a second while connected: no walk over the servers.
    now.empty = std::none_of(m_subscriptions.begin(), m_subscriptions.end(),
                             [](const Subscription &subscription) { return !subscription.servers.empty(); });
    const std::optional<Server> chosen = selected();
    now.selectedId = chosen ? chosen->id() : QString();
    now.selectedName = chosen ? chosen->name() : QString();
    if (m_status.state == VpnState::connected && m_settings.proxyMode == ProxyMode::proxyOnly && !systemProxyApplied())
        now.manualProxyHint = QStringLiteral("Укажите прокси вручную: HTTP 127.0.0.1:%1, SOCKS 127.0.0.1:%2")
                                  .arg(m_settings.httpPort)
                                  .arg(m_settings.socksPort);
    now.theme = m_settings.theme;
    now.coreVersion = m_coreVersion;
    now.systemdMissing = systemdMissing();
    const Shown before = std::exchange(m_shown, now);

    // A listener may end the controller: each signal checks that it is still there.
    const auto announce = [&self](bool differs, void (AppController::*signal)()) {
        if (differs && self)
            emit (self.data()->*signal)();
    };
    announce(true, &AppController::revised);
    announce(listTouched, &AppController::listRevised);
    announce(before.ready != now.ready, &AppController::readyChanged);
    announce(before.busy != now.busy, &AppController::busyChanged);
    announce(before.pinging != now.pinging, &AppController::pingingChanged);
    announce(before.connecting != now.connecting, &AppController::connectingChanged);
    announce(before.error != now.error, &AppController::errorChanged);
    announce(before.state != now.state, &AppController::stateChanged);
    announce(!(before.traffic == now.traffic), &AppController::trafficChanged);
    announce(before.empty != now.empty, &AppController::emptyChanged);
    announce(before.selectedId != now.selectedId || before.selectedName != now.selectedName,
             &AppController::selectionChanged);
    announce(before.manualProxyHint != now.manualProxyHint, &AppController::manualProxyHintChanged);
    announce(before.theme != now.theme, &AppController::themeChanged);
    announce(before.coreVersion != now.coreVersion, &AppController::coreVersionChanged);
    announce(before.systemdMissing != now.systemdMissing, &AppController::systemdMissingChanged);
}

QCoro::Task<> AppController::init()
{
    const QPointer self(this);
    co_await load();
    if (!self)
        co_return;

    refreshRemote();
    syncBackgroundTimer();
    if (m_settings.updateOnLaunch)
        updateAllIfNeeded();
    m_refreshTimer.start();

    // Whether there is a server at all; copying every server to ask would cost more than the load.
    const bool anyServer = std::any_of(m_subscriptions.begin(), m_subscriptions.end(),
                                       [](const Subscription &subscription) { return !subscription.servers.empty(); });
    if ((m_settings.pingOnOpen || premiumFlag(QStringLiteral("subscription-ping-onopen-enabled"))) && anyServer)
        pingAll();
    if ((m_settings.autoConnectOnLaunch || premiumFlag(QStringLiteral("subscription-autoconnect"))) && selected()
        && m_status.state != VpnState::connected)
        connectAtLaunch();
    if (!m_settings.statsNoticeShown && m_settings.dataNoticeAccepted && askStats)
        askStats();
}

QCoro::Task<> AppController::connectAtLaunch()
{
    const QPointer self(this);
    const bool probing = m_pinging;
    if (probing) {
        // "Fastest" and "first alive" choose by the launch probes' latencies: wait for them, but
        // no longer than one probe may take.
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(this, &AppController::changed, &limit, [this, &limit] {
            if (!m_pinging)
                limit.start(0);
        });
        limit.start(kLaunchProbeWaitMs);
        co_await qCoro(limit).waitForTimeout();
        if (!self || m_disposed)
            co_return;
    }
    co_await connectWith(std::nullopt, probing);
}

QCoro::Task<> AppController::load()
{
    const QPointer self(this);
    AppSettings settings = co_await m_services.storage->loadSettings();
    if (!self)
        co_return;
    m_settings = std::move(settings);
    std::vector<Subscription> subscriptions = co_await m_services.storage->loadSubscriptions();
    if (!self)
        co_return;
    m_subscriptions = std::move(subscriptions);
    std::optional<QString> selectedId = co_await m_services.storage->loadSelected();
    if (!self)
        co_return;
    m_selectedId = std::move(selectedId);
    // Recognised providers count from the first moment (the device headers below, the launch
    // connection, the first refresh): the kept configuration serves until a fresh one arrives.
    if (std::optional<RemoteConfig> cached = m_services.remote->cachedConfig())
        takeRemote(std::move(*cached));

    try {
        DeviceMap device = co_await m_services.backend->device();
        if (!self)
            co_return;
        m_device = std::move(device);
        QString version = co_await m_services.backend->coreVersion();
        if (!self)
            co_return;
        m_coreVersion = std::move(version);
        m_statusListener = m_services.backend->subscribe(this, [this](const VpnStatus &status) { onStatus(status); });
        co_await saveDeviceHeaders();
        if (!self)
            co_return;
        if (const std::optional<QString> link = m_services.backend->takeLink())
            handleLink(*link);
    } catch (const std::exception &failure) {
        if (!self)
            co_return;
        m_error = errorMessage(failure);
    }

    m_ready = true;
    notify();
}

QCoro::Task<> AppController::reloadCoreVersion()
{
    const QPointer self(this);
    QString version = co_await m_services.backend->coreVersion();
    if (!self)
        co_return;
    m_coreVersion = std::move(version);
    if (m_error == errorMessage(CoreNotFoundError()))
        m_error.reset();
    notify();
}

void AppController::onStatus(const VpnStatus &status)
{
    const VpnStatus previous = m_status;
    if (status.state != VpnState::connected && previous.state == VpnState::connected && previous.since > 0)
        m_services.remote->countSession((m_services.now() - previous.since) / 1000);
    m_status = status;
    if (status.state == VpnState::error)
        m_error = friendly(status.error);
    if (status.state == VpnState::connected && previous.state != VpnState::connected)
        verifyConnection();
    notifyStatus();
}

QCoro::Task<> AppController::reloadFromStorage()
{
    if (m_busy)
        co_return;
    const QPointer self(this);
    std::vector<Subscription> list = co_await m_services.storage->loadSubscriptions();
    // A download that began meanwhile will write its own result; ours would be older.
    if (!self || list.empty() || m_busy)
        co_return;
    m_subscriptions = std::move(list);
    notify();
}

void AppController::dispose()
{
    if (m_disposed)
        return;
    QObject::disconnect(m_statusListener);
    m_refreshTimer.stop();
    m_notifications->dispose();
    m_disposed = true;
    QObject::disconnect(this, nullptr, nullptr, nullptr);
}

// --- lookups

bool AppController::isPremium(const Subscription &subscription) const
{
    return Providers::isPremium(subscription);
}

bool AppController::premiumFlag(const QString &name) const
{
    for (const Subscription &subscription : m_subscriptions) {
        if (isPremium(subscription) && subscription.params.flag(name).value_or(false))
            return true;
    }
    return false;
}

std::vector<Server> AppController::allServers() const
{
    std::vector<Server> servers;
    for (const Subscription &subscription : m_subscriptions)
        servers.insert(servers.end(), subscription.servers.begin(), subscription.servers.end());
    return servers;
}

std::optional<Server> AppController::selected() const
{
    // The same server may sit in several subscriptions; the one it was chosen in comes first.
    if (m_selectedIn && m_selectedId == m_selectedIn->first) {
        for (const Subscription &subscription : m_subscriptions) {
            if (subscription.id != m_selectedIn->second)
                continue;
            for (const Server &server : subscription.servers) {
                if (server.id() == *m_selectedId)
                    return server;
            }
        }
    }
    const Server *first = nullptr;
    for (const Subscription &subscription : m_subscriptions) {
        for (const Server &server : subscription.servers) {
            if (m_selectedId && server.id() == *m_selectedId)
                return server;
            if (!first)
                first = &server;
        }
    }
    return first ? std::optional(*first) : std::nullopt;
}

bool AppController::hasServer(const std::optional<QString> &id) const
{
    if (!id)
        return false;
    for (const Subscription &subscription : m_subscriptions) {
        for (const Server &server : subscription.servers) {
            if (server.id() == *id)
                return true;
        }
    }
    return false;
}

const Subscription *AppController::subscriptionOf(const Server &server) const
{
    for (const Subscription &subscription : m_subscriptions) {
        const Server *begin = subscription.servers.data();
        if (&server >= begin && &server < begin + subscription.servers.size())
            return &subscription;
    }
    return nullptr;
}

const Subscription *AppController::ownerOf(const Server &server) const
{
    if (const Subscription *owner = subscriptionOf(server))
        return owner;
    const QString id = server.id();
    const auto holds = [&id](const Subscription &subscription) {
        return std::any_of(subscription.servers.begin(), subscription.servers.end(),
                           [&id](const Server &candidate) { return candidate.id() == id; });
    };
    if (m_selectedIn && m_selectedIn->first == id && m_selectedId == id) {
        for (const Subscription &subscription : m_subscriptions) {
            if (subscription.id == m_selectedIn->second && holds(subscription))
                return &subscription;
        }
    }
    for (const Subscription &subscription : m_subscriptions) {
        if (holds(subscription))
            return &subscription;
    }
    return nullptr;
}

std::optional<SubRouting> AppController::routingOf(const Server &server) const
{
    const Subscription *owner = ownerOf(server);
    return owner ? owner->routing() : std::nullopt;
}

std::optional<ProviderParams> AppController::paramsOf(const Server &server) const
{
    const QString id = server.id();
    for (const Subscription &subscription : m_subscriptions) {
        if (!isPremium(subscription))
            continue;
        for (const Server &candidate : subscription.servers) {
            if (candidate.id() == id)
                return subscription.params;
        }
    }
    return std::nullopt;
}

const Subscription *AppController::primarySubscription() const
{
    for (const Subscription &subscription : m_subscriptions) {
        if (!subscription.manual)
            return &subscription;
    }
    return nullptr;
}

bool AppController::settingsHidden(const Subscription &subscription) const
{
    return isPremium(subscription) && subscription.params.flag(QStringLiteral("hide-settings")).value_or(false);
}

Subscription *AppController::findSubscription(const QString &id)
{
    for (Subscription &subscription : m_subscriptions) {
        if (subscription.id == id)
            return &subscription;
    }
    return nullptr;
}

// --- selection and settings

QCoro::Task<> AppController::select(Server server, std::optional<QString> subscriptionId)
{
    const QPointer self(this);
    m_selectedId = server.id();
    m_selectedIn = subscriptionId ? std::optional(std::pair(server.id(), *subscriptionId)) : std::nullopt;
    m_error.reset();
    co_await m_services.storage->saveSelected(m_selectedId);
    if (!self)
        co_return;
    notify();
    pingOne(server, true);
    if (m_status.state == VpnState::connected || m_connecting)
        co_await connect(server);
}

void AppController::toggleCollapsed(const QString &subscriptionId)
{
    if (!m_collapsed.remove(subscriptionId))
        m_collapsed.insert(subscriptionId);
    notify();
}

QCoro::Task<> AppController::saveSettings(std::function<void(AppSettings &)> change)
{
    const QPointer self(this);
    change(m_settings);
    co_await m_services.storage->saveSettings(m_settings);
    if (!self)
        co_return;
    co_await saveDeviceHeaders();
    if (!self)
        co_return;
    notify();
    if (m_timerWanted && *m_timerWanted != backgroundWanted(m_settings))
        syncBackgroundTimer();
}

QCoro::Task<> AppController::syncBackgroundTimer()
{
    const QPointer self(this);
    const bool wanted = backgroundWanted(m_settings);
    m_timerWanted = wanted;
    QCoro::Task<BackgroundTimerState> asking = m_services.backend->setBackgroundTimer(wanted);
    const BackgroundTimerState state = co_await std::move(asking);
    if (!self)
        co_return;
    m_timerState = state;
    notify();
}

QCoro::Task<> AppController::save()
{
    const QPointer self(this);
    // Copies: the list may change while the files are written.
    const std::vector<Subscription> list = m_subscriptions;
    const std::optional<QString> selected = m_selectedId;
    co_await m_services.storage->saveSubscriptions(list);
    if (!self)
        co_return;
    co_await m_services.storage->saveSelected(selected);
}

}  // namespace zevi
