// The server list's model with 10,000 servers: building its rows, and one new latency (the
// probe marks the server as measuring, then stores the answer: two changes of the controller).

#include "app/app_controller.h"
#include "features/subscription/domain/link_parser.h"
#include "ui/server_list_model.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

namespace {

using namespace zevi;

class QuietBackend : public ControllerBackend {
public:
    VpnStatus lastStatus() const override { return {}; }
    QCoro::Task<DeviceMap> device() override { co_return DeviceMap{{QStringLiteral("hwid"), QStringLiteral("h")}}; }
    QCoro::Task<QString> coreVersion() override { co_return QString(); }
    std::optional<QString> takeLink() override { return std::nullopt; }
    bool prepare() override { return true; }
    QCoro::Task<> start(VpnProfile) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<int> measure(QString, QString) override { co_return -1; }
};

class MemoryStorage : public ControllerStorage {
public:
    std::vector<Subscription> list;
    QCoro::Task<AppSettings> loadSettings() override
    {
        AppSettings settings;
        settings.pingOnOpen = false;
        settings.updateOnLaunch = false;
        co_return settings;
    }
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
    QCoro::Task<> deliverPush(RemoteConfig, QString, QStringList, QString) override { co_return; }
    QCoro::Task<> expiryReminder(QString, qint64) override { co_return; }
    void rememberTelemetry(Json, bool, QString, QStringList) override {}
    QCoro::Task<> sendTelemetry() override { co_return; }
    void countSession(qint64) override {}
};

// Ten subscriptions of 1,000 servers, latencies answered at once.
std::unique_ptr<AppController> controllerWithServers()
{
    auto storage = std::make_unique<MemoryStorage>();
    for (int s = 0; s < 10; ++s) {
        Subscription subscription;
        subscription.id = QStringLiteral("s%1").arg(s);
        subscription.title = subscription.id;
        subscription.url = QStringLiteral("https://panel%1.example.com/sub").arg(s);
        for (int i = 0; i < 1000; ++i) {
            const QString link = QStringLiteral("trojan://p@h%1-%2.example.com:443?security=tls&type=ws#🇩🇪 Сервер %2").arg(s).arg(i);
            subscription.servers.push_back(*parseLink(link));
        }
        storage->list.push_back(std::move(subscription));
    }
    ControllerServices services;
    services.backend = std::make_unique<QuietBackend>();
    services.storage = std::move(storage);
    services.source = std::make_unique<NoSource>();
    services.remote = std::make_unique<NoRemote>();
    services.now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    services.tcpConnect = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<int> { co_return 42; };
    auto controller = std::make_unique<AppController>(std::move(services));
    QCoro::waitFor(controller->init());
    return controller;
}

void BM_BuildRows(benchmark::State &state)
{
    const auto controller = controllerWithServers();
    for (auto _ : state) {
        ServerListModel model;
        model.setController(controller.get());
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_BuildRows)->Unit(benchmark::kMillisecond);

void BM_OneLatency(benchmark::State &state)
{
    const auto controller = controllerWithServers();
    ServerListModel model;
    model.setController(controller.get());
    const Server server = controller->subscriptions()[5].servers[500];
    for (auto _ : state)
        QCoro::waitFor(controller->pingOne(server));
    controller->dispose();
}
BENCHMARK(BM_OneLatency)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
