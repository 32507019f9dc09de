#pragma once
// The controller's services for benchmarks: instant, quiet answers, so that a figure measures
// the controller, the file or the window and nothing behind them.

#include "app/app_controller.h"
#include "features/subscription/domain/link_parser.h"

#include <functional>
#include <memory>
#include <vector>

namespace zevi::bench {

class QuietBackend : public ControllerBackend {
public:
    VpnStatus lastStatus() const override { return {}; }
    QCoro::Task<DeviceMap> device() override
    {
        co_return DeviceMap{{QStringLiteral("hwid"), QStringLiteral("h")}, {QStringLiteral("version"), QStringLiteral("1.6.0")}};
    }
    QCoro::Task<QString> coreVersion() override { co_return QString(); }
    std::optional<QString> takeLink() override { return std::nullopt; }
    bool prepare() override { return true; }
    QCoro::Task<> start(VpnProfile) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<int> measure(QString, QString) override { co_return -1; }
    QString logs() const override { return {}; }
    void clearLogs() override {}
    void setAutoBoot(bool) override {}
    CoreLocation coreLocation() const override { return {}; }
    QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool) override { co_return BackgroundTimerState::disabled; }
};

// Subscriptions and settings in memory; saving keeps nothing.
class MemoryStorage : public ControllerStorage {
public:
    std::vector<Subscription> list;
    AppSettings settings = [] {
        AppSettings quiet;
        quiet.pingOnOpen = false;
        quiet.updateOnLaunch = false;
        quiet.pingMethod = PingMethod::tcp;
        return quiet;
    }();
    QCoro::Task<AppSettings> loadSettings() override { co_return settings; }
    QCoro::Task<std::vector<Subscription>> loadSubscriptions() override { co_return list; }
    QCoro::Task<std::optional<QString>> loadSelected() override { co_return std::nullopt; }
    QCoro::Task<> saveSettings(AppSettings) override { co_return; }
    QCoro::Task<> saveSubscriptions(std::vector<Subscription>) override { co_return; }
    QCoro::Task<> saveSelected(std::optional<QString>) override { co_return; }
    QCoro::Task<> saveDeviceHeaders(Json) override { co_return; }
};

class NoSource : public ControllerSource {
public:
    QCoro::Task<> fetch(Subscription &, DeviceHeaders) override { co_return; }
};

class NoRemote : public ControllerRemote {
public:
    QCoro::Task<RemoteConfig> fetchConfig() override { co_return RemoteConfig{}; }
    std::optional<RemoteConfig> cachedConfig() override { return std::nullopt; }
    QCoro::Task<> deliverPush(RemoteConfig, QString, QStringList, QString) override { co_return; }
    QCoro::Task<> expiryReminder(QString, qint64) override { co_return; }
    void rememberTelemetry(Json, bool, QString, QStringList) override {}
    QCoro::Task<> sendTelemetry() override { co_return; }
    void countSession(qint64) override {}
    void setPushEnabled(bool) override {}
};

using TcpConnect = decltype(ControllerServices::tcpConnect);

// `subscriptions` subscriptions of `perSubscription` servers each, named with a flag and a number.
inline std::vector<Subscription> manyServers(int subscriptions, int perSubscription)
{
    std::vector<Subscription> list;
    for (int s = 0; s < subscriptions; ++s) {
        Subscription subscription;
        subscription.id = QStringLiteral("s%1").arg(s);
        subscription.title = QStringLiteral("Провайдер %1").arg(s);
        subscription.url = QStringLiteral("https://panel%1.example.com/sub").arg(s);
        for (int i = 0; i < perSubscription; ++i) {
            const QString link = QStringLiteral("trojan://p@h%1-%2.example.com:443?security=tls&type=ws#🇩🇪 Сервер %2").arg(s).arg(i);
            subscription.servers.push_back(*parseLink(link));
        }
        list.push_back(std::move(subscription));
    }
    return list;
}

// A started controller on those servers, the quiet services and `tcpConnect` for latencies.
inline std::unique_ptr<AppController> controllerWith(std::vector<Subscription> list, TcpConnect tcpConnect)
{
    auto storage = std::make_unique<MemoryStorage>();
    storage->list = std::move(list);
    ControllerServices services;
    services.backend = std::make_unique<QuietBackend>();
    services.storage = std::move(storage);
    services.source = std::make_unique<NoSource>();
    services.remote = std::make_unique<NoRemote>();
    services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    services.tcpConnect = std::move(tcpConnect);
    auto controller = std::make_unique<AppController>(std::move(services));
    QCoro::waitFor(controller->init());
    return controller;
}

}  // namespace zevi::bench
