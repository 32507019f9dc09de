#pragma once
// A controller on fakes for the QML tests and the screenshots: a few subscriptions (one from a
// recognised provider with a banner, one collapsed and expired, the hand-added collection),
// latencies, a selection. QML reads `controller` and inspects what the fakes were asked.

#include "controller_fixture.h"
#include "core/common/text.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QObject>

namespace zevi::test {

class ControllerDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(zevi::AppController *controller READ controllerObject NOTIFY started)
    Q_PROPERTY(int saves READ saves NOTIFY started)
    Q_PROPERTY(QVariantList consents READ consents NOTIFY answered)
    Q_PROPERTY(QVariantList stats READ stats NOTIFY answered)

    // The mirror setting lives in the preference store: a private home keeps it from the user's.
    TemporaryHome m_home;

public:
    explicit ControllerDriver(QObject *parent = nullptr) : QObject(parent)
    {
        ControllerServices services;
        auto backend = std::make_unique<FakeBackend>();
        auto storage = std::make_unique<FakeStorage>();
        auto source = std::make_unique<FakeSource>();
        m_backend = backend.get();
        m_storage = storage.get();
        m_source = source.get();
        source->now = [this] { return m_now; };
        services.backend = std::move(backend);
        services.storage = std::move(storage);
        services.source = std::move(source);
        auto remote = std::make_unique<FakeRemote>();
        m_remote = remote.get();
        services.remote = std::move(remote);
        services.now = [this] { return m_now; };
        services.tcpConnect = [this](QString host, int port, std::chrono::milliseconds) { return m_tcp.connect(host, port); };
        services.newestCore = [this](QString mirror) -> QCoro::Task<QString> {
            m_newestAskedFrom = mirror;
            co_return QStringLiteral("25.3.6");
        };
        m_services = std::move(services);
        m_storage->settings.pingOnOpen = false;
        m_storage->settings.updateOnLaunch = false;
        m_storage->settings.proxyMode = ProxyMode::proxyOnly;
    }
    ~ControllerDriver() override
    {
        if (m_controller)
            m_controller->dispose();
        Providers::setList({});
    }

    AppController *controllerObject() const { return m_controller.get(); }
    int saves() const { return m_storage->subscriptionSaves; }

    // "demo": three subscriptions with latencies and a selection; "manual": only hand-added
    // servers; "empty": no subscription at all. `hidden` makes the provider hide server settings.
    Q_INVOKABLE void start(const QString &scenario, bool hidden = false)
    {
        prepare(scenario, hidden);
        QCoro::waitFor(m_controller->init());
        if (scenario == QLatin1String("demo")) {
            QCoro::waitFor(m_controller->pingAll());
            m_controller->toggleCollapsed(QStringLiteral("work"));
        }
        emit started();
    }

    // The controller on the scenario's records, not yet started: as the program hands it to the
    // window, whose root screen starts it.
    Q_INVOKABLE void prepare(const QString &scenario, bool hidden = false)
    {
        const QString panel = QStringLiteral("https://panel.example.com/sub/8f3a2c");
        Providers::setList({RemoteProvider{QStringLiteral("demo"), {sha256Hex(QByteArrayLiteral("panel.example.com"))}}});
        Subscription manual = subscription(QStringLiteral("manual"), QString(),
                                           {trojan(QStringLiteral("🇫🇷 Париж"), QStringLiteral("fr.example.com")),
                                            trojan(QStringLiteral("Домашний"), QStringLiteral("home.example.com"), 8443)},
                                           true);
        manual.title = QStringLiteral("Мои серверы");
        if (scenario == QLatin1String("empty")) {
            m_storage->subscriptions = {};
        } else if (scenario == QLatin1String("manual")) {
            m_storage->subscriptions = {manual};
        } else {
            m_panelLinks = {QStringLiteral("vless://11111111-2222-3333-4444-555555555555@nl.example.com:443?security=reality&sni=www.example.com&pbk=key&type=tcp&flow=xtls-rprx-vision#🇳🇱 Нидерланды, Амстердам"),
                 trojan(QStringLiteral("🇩🇪 Германия, Франкфурт"), QStringLiteral("de.example.com")),
                 QStringLiteral("vless://11111111-2222-3333-4444-555555555555@fi.example.com:443?security=tls&type=ws&path=/ws#🇫🇮 Финляндия, Хельсинки"),
                 trojan(QStringLiteral("🇺🇸 США, Нью-Йорк — очень длинное название сервера"), QStringLiteral("us.example.com")),
                 trojan(QStringLiteral("Резервный"), QStringLiteral("backup.example.com"))};
            Subscription main = subscription(QStringLiteral("main"), panel, m_panelLinks);
            main.title = QStringLiteral("Мой VPN");
            main.userInfo = UserInfo{.upload = 12LL << 30, .download = 30LL << 30, .total = 100LL << 30,
                                     .expire = m_now / 1000 + 40 * 86400};
            main.updatedAt = QDateTime::fromMSecsSinceEpoch(m_now - 3 * 3600 * 1000);
            main.supportUrl = QStringLiteral("https://t.me/support");
            main.webUrl = QStringLiteral("https://panel.example.com/account");
            main.announce = QStringLiteral("🔥 Скидка 20% на годовой тариф до конца месяца");
            main.params.set(QStringLiteral("providerid"), QStringLiteral("demo"));
            main.params.set(QStringLiteral("sub-info-text"), QStringLiteral("Продлите подписку в личном кабинете"));
            main.params.set(QStringLiteral("sub-info-button-link"), QStringLiteral("https://panel.example.com/pay"));
            main.params.set(QStringLiteral("sub-info-button-text"), QStringLiteral("Продлить"));
            main.params.set(QStringLiteral("sub-info-color"), QStringLiteral("#3D8B7A"));
            main.params.set(QStringLiteral("premium-url"), QStringLiteral("https://panel.example.com/premium"));
            if (hidden)
                main.params.set(QStringLiteral("hide-settings"), QStringLiteral("1"));
            Subscription work = subscription(QStringLiteral("work"), QStringLiteral("https://work.example.org/s/abc"),
                                             {trojan(QStringLiteral("🇸🇪 Стокгольм"), QStringLiteral("se.example.org"))});
            work.title = QStringLiteral("Рабочая");
            work.userInfo = UserInfo{.upload = 1 << 20, .download = 300 << 20, .total = 0, .expire = m_now / 1000 - 86400};
            work.updatedAt = QDateTime::fromMSecsSinceEpoch(m_now - 26 * 3600 * 1000);
            m_storage->subscriptions = {main, work, manual};
            m_storage->selected = main.servers[1].id();
            m_tcp.answers[QStringLiteral("nl.example.com:443")] = {38};
            m_tcp.answers[QStringLiteral("de.example.com:443")] = {64};
            m_tcp.answers[QStringLiteral("fi.example.com:443")] = {-1};
            m_tcp.answers[QStringLiteral("us.example.com:443")] = {187};
        }
        // A refresh answers the same servers, slowly enough to be seen.
        m_source->panels[panel] = PanelAnswer{m_panelLinks, std::nullopt, 1200};
        m_controller = std::make_unique<AppController>(std::move(m_services));
        emit started();
    }

    // The controller asks its start-up questions, as it would during an import or its start; the
    // answers it gets are kept in `consents` and `stats`. Nothing happens while nobody listens.
    Q_INVOKABLE void askConsent() { record(m_controller->askConsent, &ControllerDriver::m_consents); }
    Q_INVOKABLE void askStats() { record(m_controller->askStats, &ControllerDriver::m_stats); }
    QVariantList consents() const { return m_consents; }
    QVariantList stats() const { return m_stats; }

    Q_INVOKABLE QString serverId(int subscription, int server) const
    {
        return m_controller->subscriptions().at(size_t(subscription)).servers.at(size_t(server)).id();
    }
    // Sets a saved edit on a server, as "Готово" in the editor would.
    Q_INVOKABLE void saveEdit(const QString &subscriptionId, const QString &serverId, const QString &name)
    {
        for (const Subscription &owner : m_controller->subscriptions()) {
            for (const Server &server : owner.servers) {
                if (owner.id == subscriptionId && server.id() == serverId) {
                    QCoro::waitFor(m_controller->saveServerEdit(subscriptionId, server, server.outbound(), name));
                    return;
                }
            }
        }
    }

    // Before start(): the maker's document offers this release (and an announcement when `text`).
    Q_INVOKABLE void offerRelease(const QString &version, const QString &minVersion, const QString &notes)
    {
        RemoteConfig config = m_remote->config.value_or(RemoteConfig{});
        config.platforms[QStringLiteral("linux")] =
            RemoteRelease{.version = version, .minVersion = minVersion, .url = QStringLiteral("https://example.com/zevi-{abi}.deb"),
                          .notes = notes};
        m_remote->config = config;
    }
    Q_INVOKABLE void announce(const QString &id, const QString &text, bool warning)
    {
        RemoteConfig config = m_remote->config.value_or(RemoteConfig{});
        config.announcement = RemoteAnnouncement{.id = id, .text = text, .warning = warning};
        m_remote->config = config;
    }
    // A panel address the fake source answers with these share links (none: it fails).
    Q_INVOKABLE void answerPanel(const QString &url, const QStringList &links, int delayMs = 0)
    {
        m_source->panels[url] = links.isEmpty() ? PanelAnswer{{}, QStringLiteral("Файл недоступен"), delayMs}
                                                : PanelAnswer{links, std::nullopt, delayMs};
    }
    Q_INVOKABLE int fetches() const { return int(m_source->fetched.size()); }
    Q_INVOKABLE QString promptedVersion() const { return m_storage->settings.updatePromptVersion; }

    // The controller's clock, for texts that depend on it.
    Q_INVOKABLE double now() const { return double(m_now); }

    // The backend reports a state ("connected", "idle", ...), as the core's supervision would.
    Q_INVOKABLE void publish(const QString &state)
    {
        VpnStatus status;
        status.state = state == QLatin1String("connected") ? VpnState::connected : VpnState::idle;
        if (status.state == VpnState::connected)
            status.since = m_now;
        m_backend->publish(status);
    }
    // The backend reports a whole status: "state" ("idle", "connecting", "connected", "stopping",
    // "error") and, when given, "error", "since" (ms since the epoch), "upSpeed", "downSpeed",
    // "upTotal", "downTotal".
    Q_INVOKABLE void publishStatus(const QVariantMap &fields)
    {
        static const QHash<QString, VpnState> states = {{QStringLiteral("idle"), VpnState::idle},
                                                        {QStringLiteral("connecting"), VpnState::connecting},
                                                        {QStringLiteral("connected"), VpnState::connected},
                                                        {QStringLiteral("stopping"), VpnState::stopping},
                                                        {QStringLiteral("error"), VpnState::error}};
        VpnStatus status;
        status.state = states.value(fields.value(QStringLiteral("state")).toString(), VpnState::idle);
        if (fields.contains(QStringLiteral("error")))
            status.error = fields.value(QStringLiteral("error")).toString();
        status.since = qint64(fields.value(QStringLiteral("since")).toDouble());
        status.upSpeed = qint64(fields.value(QStringLiteral("upSpeed")).toDouble());
        status.downSpeed = qint64(fields.value(QStringLiteral("downSpeed")).toDouble());
        status.upTotal = qint64(fields.value(QStringLiteral("upTotal")).toDouble());
        status.downTotal = qint64(fields.value(QStringLiteral("downTotal")).toDouble());
        m_backend->publish(status);
    }
    // Whether the desktop took the proxy settings when connected as a proxy only.
    Q_INVOKABLE void setProxyApplied(bool applied) { m_backend->proxyApplied = applied; }
    // How many times the backend was asked to start a core.
    Q_INVOKABLE int starts() const { return int(m_backend->started.size()); }
    // A stored setting, as the settings object holds it.
    Q_INVOKABLE QVariant storedSetting(const QString &key) const
    {
        const Json value = m_storage->settings.toJson().at(toStd(key));
        return QJsonDocument::fromJson(QByteArray::fromStdString(Json::array({value}).dump())).array().at(0).toVariant();
    }
    Q_INVOKABLE void setLog(const QString &text) { m_backend->logText = text; }
    // The backend finds a core or not; the window learns it as after an installation.
    Q_INVOKABLE void setCoreFound(bool found)
    {
        m_backend->location.found = found;
        m_controller->coreSetup()->refresh();
    }
    Q_INVOKABLE QString newestAskedFrom() const { return m_newestAskedFrom; }
    Q_INVOKABLE void answerBackgroundTimer(bool systemdPresent)
    {
        m_backend->timerAnswer = systemdPresent ? std::nullopt : std::optional(BackgroundTimerState::noSystemd);
    }
    Q_INVOKABLE QVariantList autoBoots() const
    {
        QVariantList result;
        for (const bool on : m_backend->autoBoots)
            result.append(on);
        return result;
    }
    Q_INVOKABLE void failAutoBoot() { m_backend->autoBootFails = true; }
    Q_INVOKABLE QVariantList pushSwitches() const
    {
        QVariantList result;
        for (const bool on : m_remote->pushSwitches)
            result.append(on);
        return result;
    }
    Q_INVOKABLE int consentUpdates() const { return m_remote->consentUpdates; }

signals:
    void started();
    void answered();

private:
    QCoro::Task<> record(std::function<QCoro::Task<bool>()> ask, QVariantList ControllerDriver::*answers)
    {
        if (!ask)
            co_return;
        const QPointer<ControllerDriver> self(this);
        const bool answer = co_await ask();
        if (!self)
            co_return;
        (this->*answers).append(answer);
        emit answered();
    }

    // A fixed clock, so that the dates the screens show are the same in every run's pictures.
    qint64 m_now = QDateTime(QDate(2026, 12, 17), QTime(9, 0), Qt::UTC).toMSecsSinceEpoch();
    TcpTable m_tcp;
    QStringList m_panelLinks;
    FakeBackend *m_backend;
    QString m_newestAskedFrom;
    FakeStorage *m_storage;
    FakeSource *m_source;
    FakeRemote *m_remote;
    ControllerServices m_services;
    std::unique_ptr<AppController> m_controller;
    QVariantList m_consents;
    QVariantList m_stats;
};

}  // namespace zevi::test
