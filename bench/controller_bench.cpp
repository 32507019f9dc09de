// The controller's start-up with a large subscriptions file: from init() to `ready`.

#include "app/app_controller.h"
#include "core/storage/storage.h"
#include "features/subscription/domain/link_parser.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace zevi;

// Instant answers: the benchmark measures the controller and the file, not the core.
class QuietBackend : public ControllerBackend {
public:
    VpnStatus lastStatus() const override { return {}; }
    QCoro::Task<DeviceMap> device() override { co_return DeviceMap{{QStringLiteral("hwid"), QStringLiteral("h")},
                                                                   {QStringLiteral("version"), QStringLiteral("1.6.0")}}; }
    QCoro::Task<QString> coreVersion() override { co_return QString(); }
    std::optional<QString> takeLink() override { return std::nullopt; }
    bool prepare() override { return true; }
    QCoro::Task<> start(VpnProfile) override { co_return; }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<int> measure(QString, QString) override { co_return -1; }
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

// Ten subscriptions of 1,000 servers each, written by the storage itself.
void writeSubscriptions()
{
    std::vector<Subscription> list;
    for (int s = 0; s < 10; ++s) {
        Subscription subscription;
        subscription.id = QString::number(1700000000000LL + s);
        subscription.title = QStringLiteral("Провайдер %1").arg(s);
        subscription.url = QStringLiteral("https://panel%1.example.com/sub/token").arg(s);
        for (int i = 0; i < 1000; ++i) {
            const QString link = i % 2
                ? QStringLiteral("vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0@n%1-%2.example.com:443?type=ws&security=tls"
                                 "&path=%2Fws&sni=n.example.com#Узел %1-%2").arg(s).arg(i)
                : QStringLiteral("trojan://secret@t%1-%2.example.com:443?security=tls#Троян %1-%2").arg(s).arg(i);
            subscription.servers.push_back(*parseLink(link));
        }
        list.push_back(std::move(subscription));
    }
    QCoro::waitFor(Storage().saveSubscriptions(std::move(list)));
    AppSettings settings;
    settings.pingOnOpen = false;
    settings.updateOnLaunch = false;
    QCoro::waitFor(Storage().saveSettings(settings));
}

void BM_InitWith10kServers(benchmark::State &state)
{
    int argc = 1;
    char name[] = "zevi_controller_bench";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    writeSubscriptions();

    for (auto _ : state) {
        ControllerServices services;
        services.backend = std::make_unique<QuietBackend>();
        services.storage = makeFileStorage();
        services.source = std::make_unique<NoSource>();
        services.remote = std::make_unique<NoRemote>();
        services.now = [] { return qint64(1700000000000); };
        services.tcpConnect = [](QString, int, std::chrono::milliseconds) -> QCoro::Task<int> { co_return -1; };
        AppController controller(std::move(services));
        QCoro::waitFor(controller.init());
        if (!controller.ready() || controller.allServers().size() != 10000)
            state.SkipWithError("the controller did not load the 10,000 servers");
    }
}
BENCHMARK(BM_InitWith10kServers)->Unit(benchmark::kMillisecond);

}  // namespace
