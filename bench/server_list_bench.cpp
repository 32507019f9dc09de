// The server list's model with 10,000 servers: building its rows, one new latency (the probe
// marks the server as measuring, then stores the answer: two latency signals of the
// controller), and one other change of the controller, which rebuilds and compares the rows.

#include "bench_fixture.h"
#include "ui/servers/server_list_model.h"


#include <benchmark/benchmark.h>

namespace {

using namespace zevi;

// Ten subscriptions of 1,000 servers, latencies answered at once.
std::unique_ptr<AppController> controllerWithServers()
{
    return bench::controllerWith(bench::manyServers(10, 1000),
                                 [](QString, int, std::chrono::milliseconds) -> QCoro::Task<int> { co_return 42; });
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
BENCHMARK(BM_OneLatency)->Unit(benchmark::kMicrosecond);

void BM_OtherChange(benchmark::State &state)
{
    const auto controller = controllerWithServers();
    ServerListModel model;
    model.setController(controller.get());
    // Collapsing the last section twice: the rows change and come back.
    for (auto _ : state) {
        controller->toggleCollapsed(QStringLiteral("s9"));
        controller->toggleCollapsed(QStringLiteral("s9"));
    }
    controller->dispose();
}
BENCHMARK(BM_OtherChange)->Unit(benchmark::kMillisecond);

}  // namespace
