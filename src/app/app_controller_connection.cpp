// Connecting: which server, whether it answers, the fallbacks for TUN mode, the profile for the
// backend, the check once connected, and the user's wording of the core's failures.

#include "app/app_controller.h"

#include "app/controller_errors.h"
#include "core/storage/storage.h"
#include "core/vpn/desktop_backend.h"
#include "features/vpn/config_builder.h"
#include "platform/atomic_file.h"

#include <algorithm>

namespace zevi {

namespace {

bool isUdpProtocol(const QString &protocol)
{
    return protocol == QLatin1String("hysteria") || protocol == QLatin1String("wireguard");
}

QString splitName(SplitMode mode)
{
    switch (mode) {
    case SplitMode::onlySelected:
        return QStringLiteral("only");
    case SplitMode::exceptSelected:
        return QStringLiteral("except");
    case SplitMode::off:
        break;
    }
    return QStringLiteral("off");
}

constexpr int kNeverMeasuredRank = 1048576;
constexpr size_t kMaxFallbacks = 4;

}  // namespace

QCoro::Task<> AppController::connect(std::optional<Server> given)
{
    return connectWith(std::move(given), false);
}

QCoro::Task<> AppController::connectWith(std::optional<Server> given, bool measured)
{
    if (m_connecting) {
        // A server chosen meanwhile is connected next, so the selection shown is where traffic
        // goes; a second press of the power button (no server) changes nothing.
        if (given)
            m_nextServer = std::move(given);
        co_return;
    }
    const QPointer self(this);
    m_connecting = true;
    for (;;) {
        m_error.reset();
        notify();
        co_await connectOnce(std::move(given), measured);
        if (!self)
            co_return;
        if (!m_nextServer)
            break;
        given = std::exchange(m_nextServer, std::nullopt);
        measured = false;
    }
    m_connecting = false;
    notify();
}

QCoro::Task<> AppController::connectOnce(std::optional<Server> given, bool measured)
{
    const QPointer self(this);
    const quint64 disconnects = m_disconnects;
    const auto givenWay = [&] { return m_nextServer || m_disconnects != disconnects; };
    std::optional<Server> candidate = given ? given : selected();
    try {
        if (m_settings.autoSelect && !given) {
            std::optional<Server> fastest = co_await best(measured);
            if (!self)
                co_return;
            if (fastest)
                candidate = std::move(fastest);
            if (candidate)
                m_selectedId = candidate->id();
        }
        if (!candidate) {
            m_error = QStringLiteral("Сначала добавьте подписку");
        } else {
            if (!given && !isUdpProtocol(candidate->protocol)) {
                const int latency = co_await tcpPing(*candidate);
                if (!self)
                    co_return;
                if (latency < 0) {
                    m_pings[candidate->id()] = -1;
                    if (const std::optional<Server> alive = firstAlive(*candidate)) {
                        m_notifications->warning(QStringLiteral("«") + candidate->name()
                                                 + QStringLiteral("» не отвечает, подключаюсь к «") + alive->name()
                                                 + QStringLiteral("»"));
                        m_selectedId = alive->id();
                        candidate = alive;
                    }
                }
            }
            // Without a core the start could only fail, with a less helpful message.
            if (!m_services.backend->coreLocation().found)
                throw CoreNotFoundError();
            const bool permitted = m_settings.proxyMode != ProxyMode::tun || m_services.backend->prepare();
            if (givenWay()) {
                co_return;
            } else if (!permitted) {
                m_error = QStringLiteral("Нет разрешения на создание VPN");
            } else {
                co_await m_services.storage->saveSelected(candidate->id());
                if (!self || givenWay())
                    co_return;
                m_selectedId = candidate->id();
                const VpnProfile profile = profileFor(*candidate);
                co_await m_services.backend->start(profile);
                if (!self)
                    co_return;
            }
        }
    } catch (const CoreNotFoundError &failure) {
        if (self) {
            m_error = errorMessage(failure);
            m_notifications->error(*m_error, QStringLiteral("Установить"),
                                   [core = QPointer(m_core)] { if (core) core->startInstall(); });
        }
    } catch (const FileError &failure) {
        if (self)
            m_error = errorMessage(failure);
    } catch (const StorageError &failure) {
        if (self)
            m_error = errorMessage(failure);
    } catch (const ConfigBuildError &) {
        if (self)
            m_error = QStringLiteral("Сервер настроен с ошибкой. Выберите другой");
    } catch (const std::exception &failure) {
        // A configuration that cannot be built (or any other surprise) must not escape: the power
        // button and the start-up path have nobody to hand it to.
        if (self)
            m_error = friendly(errorMessage(failure));
    }
}

QCoro::Task<> AppController::stopBackend()
{
    co_await m_services.backend->stop();
}

VpnProfile AppController::profileFor(const Server &server) const
{
    const ConfigBuilder builder(m_settings, TunTarget::linux, paramsOf(server));
    VpnProfile profile;
    profile.config = builder.build(server, routingOf(server));
    profile.fallbacks = fallbacksFor(server);
    profile.serverName = server.name();
    profile.serverId = server.id();
    profile.mode = m_settings.proxyMode == ProxyMode::tun ? QStringLiteral("tun") : QStringLiteral("proxy");
    profile.mtu = m_settings.mtu;
    profile.ipv6 = m_settings.ipv6;
    profile.split = splitName(m_settings.splitMode);
    profile.apps = m_settings.splitApps;
    profile.killSwitch = m_settings.killSwitch;
    profile.systemProxy = m_settings.systemProxy;
    profile.httpPort = m_settings.httpPort;
    profile.socksPort = m_settings.socksPort;
    return profile;
}

std::vector<VpnFallback> AppController::fallbacksFor(const Server &server) const
{
    if (m_settings.proxyMode != ProxyMode::tun)
        return {};
    const std::optional<SubRouting> routing = routingOf(server);
    const QString id = server.id();
    std::vector<Server> candidates;
    for (Server &other : allServers()) {
        if (other.id() != id && m_pings.value(other.id(), 0) >= 0)
            candidates.push_back(std::move(other));
    }
    const auto rank = [this](const Server &s) { return m_pings.value(s.id(), kNeverMeasuredRank); };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Server &a, const Server &b) { return rank(a) < rank(b); });
    if (candidates.size() > kMaxFallbacks)
        candidates.resize(kMaxFallbacks);

    std::vector<VpnFallback> fallbacks;
    for (const Server &fallback : candidates) {
        const ConfigBuilder builder(m_settings, TunTarget::linux, paramsOf(fallback));
        const Json config = fallback.fullConfig ? builder.fromRaw(*fallback.fullConfig) : builder.fromLink(fallback, routing);
        fallbacks.push_back({fallback.id(), fallback.name(), fromStd(dumpJson(config))});
    }
    return fallbacks;
}

QCoro::Task<> AppController::disconnect()
{
    // A connection being set up, or asked for next, must not come up after this.
    ++m_disconnects;
    m_nextServer.reset();
    co_await m_services.backend->stop();
}

QCoro::Task<> AppController::toggle()
{
    switch (m_status.state) {
    case VpnState::stopping:
        co_return;
    case VpnState::connected:
    case VpnState::connecting:
        co_await disconnect();
        co_return;
    case VpnState::idle:
    case VpnState::error:
        break;
    }
    co_await connect();
}

QCoro::Task<> AppController::reconnectIfNeeded()
{
    if (m_status.state == VpnState::connected || m_connecting)
        co_await connect(selected());
}

QCoro::Task<> AppController::verifyConnection()
{
    const std::optional<Server> server = selected();
    if (!server)
        co_return;
    const QPointer self(this);
    int latency = -1;
    try {
        const ConfigBuilder builder(m_settings, TunTarget::linux, paramsOf(*server));
        const QString config = builder.buildForPing(*server);
        latency = co_await m_services.backend->measure(config, m_settings.pingUrl);
    } catch (const std::exception &) {
        latency = -1;
    }
    if (!self)
        co_return;
    if (latency < 0)
        m_error = QStringLiteral("Сервер не отвечает. Выберите другой.");
    notify();
}

QString AppController::friendly(const std::optional<QString> &text)
{
    const QString value = text.value_or(QString());
    const auto has = [&](const char *part) { return value.contains(QString::fromUtf8(part)); };
    if (has("geosite") || has("geoip"))
        return QStringLiteral("Не удалось загрузить правила маршрутизации");
    if (has("config error") || has("failed to parse"))
        return QStringLiteral("Сервер настроен с ошибкой. Выберите другой");
    if (has("administrator") || has("администратор"))
        return value;
    // "А".."я" in code-point order: the basic Russian letters, without "Ё" and "ё".
    if (std::any_of(value.begin(), value.end(), [](QChar c) { return c.unicode() >= 0x0410 && c.unicode() <= 0x044F; }))
        return value;
    return QStringLiteral("Не удалось подключиться. Подробности в журнале");
}

}  // namespace zevi
