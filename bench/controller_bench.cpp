// The controller with many servers: start-up from a large subscriptions file, latency checks of
// every server over loopback, and the cost of one latency change as the list grows.

#include "bench_fixture.h"
#include "core/storage/storage.h"
#include "features/subscription/domain/link_parser.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

using namespace zevi;

using bench::NoRemote;
using bench::NoSource;
using bench::QuietBackend;

// A Qt application and a private home for the files of one benchmark.
struct BenchHome {
    BenchHome()
    {
        qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    }
    int argc = 1;
    char name[22] = "zevi_controller_bench";
    char *argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    QTemporaryDir dir;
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
    const BenchHome home;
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

// One subscription of `count` servers, all at `host`:`port`, with TCP latency checks.
void writeLoopbackSubscription(int count, const QString &host, quint16 port)
{
    Subscription subscription;
    subscription.id = QStringLiteral("1700000000000");
    subscription.title = QStringLiteral("Провайдер");
    subscription.url = QStringLiteral("https://panel.example.com/sub/token");
    for (int i = 0; i < count; ++i) {
        const QString link = QStringLiteral("trojan://secret@%1:%2?security=tls#Узел %3").arg(host).arg(port).arg(i);
        subscription.servers.push_back(*parseLink(link));
    }
    QCoro::waitFor(Storage().saveSubscriptions({subscription}));
    AppSettings settings;
    settings.pingOnOpen = false;
    settings.updateOnLaunch = false;
    settings.pingMethod = PingMethod::tcp;
    QCoro::waitFor(Storage().saveSettings(settings));
}

std::unique_ptr<AppController> loadedController(decltype(ControllerServices::tcpConnect) tcpConnect)
{
    ControllerServices services;
    services.backend = std::make_unique<QuietBackend>();
    services.storage = makeFileStorage();
    services.source = std::make_unique<NoSource>();
    services.remote = std::make_unique<NoRemote>();
    services.now = [] { return qint64(1700000000000); };
    services.tcpConnect = std::move(tcpConnect);
    auto controller = std::make_unique<AppController>(std::move(services));
    QCoro::waitFor(controller->load());
    return controller;
}

// Real TCP connects to a listening loopback port, four at a time.
void BM_PingAll1000OnLoopback(benchmark::State &state)
{
    const BenchHome home;
    QTcpServer listener;
    listener.listen(QHostAddress::LocalHost);
    QObject::connect(&listener, &QTcpServer::newConnection, [&listener] {
        while (QTcpSocket *socket = listener.nextPendingConnection())
            socket->deleteLater();
    });
    writeLoopbackSubscription(1000, QStringLiteral("127.0.0.1"), listener.serverPort());

    const auto controller = loadedController(&tcpConnectTime);
    for (auto _ : state) {
        QCoro::waitFor(controller->pingAll());
        if (controller->pings().size() != 1000 || controller->pings().values().contains(-1))
            state.SkipWithError("not every server answered");
    }
}
BENCHMARK(BM_PingAll1000OnLoopback)->Unit(benchmark::kMillisecond);

// One latency change with an instant answer: the controller's own work, which should not grow
// with the number of servers.
void BM_OneLatencyChange(benchmark::State &state)
{
    const BenchHome home;
    writeLoopbackSubscription(int(state.range(0)), QStringLiteral("n.example.com"), 443);
    int latency = 0;
    const auto controller = loadedController([&latency](QString, int, std::chrono::milliseconds) -> QCoro::Task<int> {
        co_return ++latency % 500;
    });
    const Server server = controller->allServers().front();
    for (auto _ : state)
        QCoro::waitFor(controller->pingOne(server));
}
BENCHMARK(BM_OneLatencyChange)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
