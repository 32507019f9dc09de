#pragma once
// The controller on fakes: an in-memory store, a backend that records what it is asked, a source
// that answers per address, the maker's services recorded, an adjustable clock and a TCP connect
// that answers from a table. Each test reaches the fakes through the fixture.

#include "app/app_controller.h"
#include "core/common/text.h"
#include "features/subscription/domain/link_parser.h"
#include "platform/atomic_file.h"
#include "support/temporary_home.h"
#include "support/wait_until.h"

#include <QHash>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zevi::test {

// A test may end while a fake's answer is still sleeping; the coroutine then outlives the fake and
// must not touch it again. A fake that sleeps owns one of these and checks it after each wake.
class Lifetime {
public:
    Lifetime() = default;
    Lifetime(const Lifetime &) = delete;
    Lifetime &operator=(const Lifetime &) = delete;
    ~Lifetime() { *m_alive = false; }
    std::shared_ptr<const bool> token() const { return m_alive; }

private:
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

class FakeBackend : public ControllerBackend {
public:
    VpnStatus last;
    DeviceMap deviceMap{{QStringLiteral("hwid"), QStringLiteral("0123456789abcdef0123456789abcdef")},
                        {QStringLiteral("os"), QStringLiteral("Linux")},
                        {QStringLiteral("osVersion"), QStringLiteral("Debian 12")},
                        {QStringLiteral("model"), QStringLiteral("desk")},
                        {QStringLiteral("version"), QStringLiteral("1.6.0")}};
    std::optional<QString> pendingLink;
    bool deviceFails = false;
    bool permitted = true;
    int startDelayMs = 0;
    int measureResult = 100;
    std::vector<VpnProfile> started;
    std::vector<QString> measured;  // the probe configurations
    int stops = 0;
    bool proxyApplied = true;
    QString logText;
    std::vector<bool> autoBoots;
    bool autoBootFails = false;
    CoreLocation location{QStringLiteral("/opt/zevi/core/xray"), QStringLiteral("/opt/zevi/core"), true};
    std::vector<bool> timerRequests;
    std::optional<BackgroundTimerState> timerAnswer;  // what systemd says; by default it obeys

    void publish(const VpnStatus &status)
    {
        last = status;
        emit statusChanged(status);
    }

    VpnStatus lastStatus() const override { return last; }
    bool systemProxyApplied() const override { return proxyApplied; }
    QCoro::Task<DeviceMap> device() override
    {
        if (deviceFails)
            throw std::runtime_error("Не удалось прочитать идентификатор устройства");
        co_return DeviceMap(deviceMap);
    }
    QCoro::Task<QString> coreVersion() override { co_return QStringLiteral("Xray-core v1.8.0"); }
    std::optional<QString> takeLink() override { return std::exchange(pendingLink, std::nullopt); }
    bool prepare() override { return permitted; }
    QCoro::Task<> start(VpnProfile profile) override
    {
        started.push_back(profile);
        if (startDelayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(startDelayMs));
    }
    QCoro::Task<> stop() override
    {
        ++stops;
        co_return;
    }
    QCoro::Task<int> measure(QString config, QString) override
    {
        measured.push_back(config);
        co_return measureResult;
    }
    QString logs() const override { return logText; }
    void clearLogs() override { logText.clear(); }
    void setAutoBoot(bool on) override
    {
        if (autoBootFails)
            throw FileError(QStringLiteral("/home/u/.config/autostart/zevi.desktop"), QStringLiteral("write"), 13);
        autoBoots.push_back(on);
    }
    CoreLocation coreLocation() const override { return location; }
    QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool on) override
    {
        timerRequests.push_back(on);
        co_return timerAnswer.value_or(on ? BackgroundTimerState::enabled : BackgroundTimerState::disabled);
    }
};

class FakeStorage : public ControllerStorage {
public:
    AppSettings settings;
    std::vector<Subscription> subscriptions;
    std::optional<QString> selected;
    std::optional<Json> deviceHeaders;
    int subscriptionSaves = 0;
    bool settingsSaveFails = false;

    // Copies: QCoro 0.8 moves from a member named in co_return.
    QCoro::Task<AppSettings> loadSettings() override { co_return AppSettings(settings); }
    QCoro::Task<std::vector<Subscription>> loadSubscriptions() override { co_return std::vector(subscriptions); }
    QCoro::Task<std::optional<QString>> loadSelected() override { co_return std::optional(selected); }
    QCoro::Task<> saveSettings(AppSettings value) override
    {
        if (settingsSaveFails)
            throw std::runtime_error("disk full");
        settings = value;
        co_return;
    }
    QCoro::Task<> saveSubscriptions(std::vector<Subscription> list) override
    {
        subscriptions = list;
        ++subscriptionSaves;
        co_return;
    }
    QCoro::Task<> saveSelected(std::optional<QString> id) override
    {
        selected = id;
        co_return;
    }
    QCoro::Task<> saveDeviceHeaders(Json headers) override
    {
        deviceHeaders = headers;
        co_return;
    }
};

// Answers per address: the share links of the panel's body, or a failure text.
struct PanelAnswer {
    QStringList links;
    std::optional<QString> failure;
    int delayMs = 0;
};

class FakeSource : public ControllerSource {
public:
    std::map<QString, PanelAnswer> panels;
    std::vector<DeviceHeaders> sentHeaders;
    std::vector<QString> fetched;
    std::function<qint64()> now;
    // While set, every download is held open after its delay, as a slow panel would.
    bool held = false;

    QCoro::Task<> fetch(Subscription &subscription, DeviceHeaders headers) override
    {
        sentHeaders.push_back(headers);
        fetched.push_back(subscription.url);
        const auto found = panels.find(subscription.url);
        const PanelAnswer answer = found == panels.end() ? PanelAnswer{{}, QStringLiteral("Файл недоступен")} : found->second;
        const auto alive = m_lifetime.token();
        if (answer.delayMs > 0)
            co_await QCoro::sleepFor(std::chrono::milliseconds(answer.delayMs));
        while (*alive && held)
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (!*alive)
            throw SubscriptionException(QStringLiteral("Файл недоступен"));
        if (answer.failure)
            throw SubscriptionException(*answer.failure);
        subscription.servers.clear();
        for (const QString &link : answer.links)
            subscription.servers.push_back(*parseLink(link));
        subscription.updatedAt = QDateTime::fromMSecsSinceEpoch(now());
    }

private:
    Lifetime m_lifetime;
};

class FakeRemote : public ControllerRemote {
public:
    std::optional<RemoteConfig> config;  // nothing: the download fails
    std::optional<RemoteConfig> cache;   // kept from an earlier run
    int fetches = 0;
    int pushes = 0;
    int sends = 0;
    std::vector<std::pair<QString, qint64>> reminders;
    std::vector<qint64> sessions;
    std::optional<bool> consent;
    int consentUpdates = 0;
    std::vector<bool> pushSwitches;
    bool pushSwitchFails = false;

    QCoro::Task<RemoteConfig> fetchConfig() override
    {
        ++fetches;
        if (!config)
            throw std::runtime_error("unreachable");
        co_return RemoteConfig(*config);
    }
    std::optional<RemoteConfig> cachedConfig() override { return cache; }
    QCoro::Task<> deliverPush(RemoteConfig, QString, QStringList, QString) override
    {
        ++pushes;
        co_return;
    }
    QCoro::Task<> expiryReminder(QString title, qint64 expiry) override
    {
        reminders.emplace_back(title, expiry);
        co_return;
    }
    void rememberTelemetry(Json, bool given, QString, QStringList) override
    {
        consent = given;
        ++consentUpdates;
    }
    QCoro::Task<> sendTelemetry() override
    {
        ++sends;
        co_return;
    }
    void countSession(qint64 seconds) override { sessions.push_back(seconds); }
    void setPushEnabled(bool on) override
    {
        if (pushSwitchFails)
            throw FileError(QStringLiteral("/home/u/.local/share/zevi/push.json"), QStringLiteral("write"), 28);
        pushSwitches.push_back(on);
    }
};

// TCP answers per "host:port": a queue of results (milliseconds or -1), the last one repeated.
struct TcpTable {
    std::map<QString, std::deque<int>> answers;
    int defaultAnswer = -1;
    int delayMs = 0;
    std::vector<QString> calls;
    int running = 0;
    int mostRunning = 0;

    QCoro::Task<int> connect(QString host, int port)
    {
        const QString key = host + u':' + QString::number(port);
        calls.push_back(key);
        ++running;
        mostRunning = std::max(mostRunning, running);
        if (delayMs > 0) {
            const auto alive = m_lifetime.token();
            co_await QCoro::sleepFor(std::chrono::milliseconds(delayMs));
            if (!*alive)
                co_return -1;
        }
        --running;
        auto found = answers.find(key);
        if (found == answers.end() || found->second.empty())
            co_return defaultAnswer;
        const int answer = found->second.front();
        if (found->second.size() > 1)
            found->second.pop_front();
        co_return answer;
    }

    Lifetime m_lifetime;
};

inline Server server(const QString &link)
{
    const std::optional<Server> parsed = parseLink(link);
    EXPECT_TRUE(parsed) << link.toStdString();
    return parsed.value_or(Server{});
}

// A trojan server at host:port; hosts are never resolved, the TCP table answers for them.
inline QString trojan(const QString &name, const QString &host, int port = 443)
{
    return QStringLiteral("trojan://p@%1:%2?security=none#%3").arg(host).arg(port).arg(name);
}

inline Subscription subscription(const QString &id, const QString &url, const QStringList &links, bool manual = false)
{
    Subscription result;
    result.id = id;
    result.title = id;
    result.url = url;
    result.manual = manual;
    for (const QString &link : links)
        result.servers.push_back(server(link));
    return result;
}

template<typename T>
T run(QCoro::Task<T> task)
{
    return QCoro::waitFor(std::move(task));
}

// The error text of a task that may fail; waitFor would never return on a failure.
inline QCoro::Task<std::optional<QString>> failureOf(QCoro::Task<bool> task)
{
    try {
        co_await task;
    } catch (const SubscriptionException &failure) {
        co_return failure.message();
    } catch (const std::exception &failure) {
        co_return QString::fromUtf8(failure.what());
    }
    co_return std::nullopt;
}

class ControllerTest : public ::testing::Test {
public:
    ControllerTest()
    {
        ControllerServices services;
        auto backend = std::make_unique<FakeBackend>();
        auto storage = std::make_unique<FakeStorage>();
        auto source = std::make_unique<FakeSource>();
        auto remote = std::make_unique<FakeRemote>();
        m_backend = backend.get();
        m_storage = storage.get();
        m_source = source.get();
        m_remote = remote.get();
        source->now = [this] { return m_now; };
        services.backend = std::move(backend);
        services.storage = std::move(storage);
        services.source = std::move(source);
        services.remote = std::move(remote);
        services.now = [this] { return m_now; };
        services.tcpConnect = [this](QString host, int port, std::chrono::milliseconds) { return m_tcp.connect(host, port); };
        m_services = std::move(services);
        // Quiet start unless a test asks: no probes, no downloads, no connection.
        m_storage->settings.pingOnOpen = false;
        m_storage->settings.updateOnLaunch = false;
        m_storage->settings.proxyMode = ProxyMode::proxyOnly;
        Providers::setList({});
    }
    ~ControllerTest() override { Providers::setList({}); }
    void TestBody() override {}

    // Builds the controller on the fakes as set up so far.
    AppController &create()
    {
        m_controller = std::make_unique<AppController>(std::move(m_services));
        return *m_controller;
    }
    // ...and runs its start-up.
    AppController &start()
    {
        run(create().init());
        return *m_controller;
    }
    AppController &controller() { return *m_controller; }
    QString notice() const
    {
        const auto current = m_controller->notifications().current();
        return current ? current->message : QString();
    }
    std::optional<NotificationKind> noticeKind() const
    {
        const auto current = m_controller->notifications().current();
        return current ? std::optional(current->kind) : std::nullopt;
    }

    TemporaryHome m_home;
    qint64 m_now = 1'700'000'000'000;
    TcpTable m_tcp;
    FakeBackend *m_backend;
    FakeStorage *m_storage;
    FakeSource *m_source;
    FakeRemote *m_remote;

private:
    ControllerServices m_services;
    std::unique_ptr<AppController> m_controller;
};

}  // namespace zevi::test
