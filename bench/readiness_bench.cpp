// How soon "connected" follows the core's readiness: the backend starts the stand-in core, which
// notes when its metrics port opened; the figure is the time from then to the "connected" status
// (manual time). The counters add the whole start and the stand-in's own time to open the port.

#include "core/vpn/desktop_backend.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <qcoro/qcorotask.h>

#include <ctime>

namespace {

using namespace zevi;

qint64 wallMicros()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

quint16 freeLoopbackPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

VpnProfile profile()
{
    VpnProfile profile;
    const quint16 port = freeLoopbackPort();
    profile.config = QStringLiteral(R"({"log":{"loglevel":"warning"},)"
                                    R"("inbounds":[{"tag":"http","listen":"127.0.0.1","port":%1,"protocol":"http"}],)"
                                    R"("outbounds":[{"tag":"proxy","protocol":"freedom"}]})")
                         .arg(port);
    profile.serverName = QStringLiteral("bench");
    profile.serverId = QStringLiteral("bench|id");
    profile.mode = QStringLiteral("proxy");
    profile.httpPort = port;
    profile.socksPort = freeLoopbackPort();
    profile.systemProxy = false;
    return profile;
}

// FAKE_CORE_DELAY_MS: how long the stand-in waits before it opens its ports, as a real core
// reads its configuration and rule files.
void BM_ConnectedAfterReady(benchmark::State &state)
{
    QTemporaryDir home;
    const QString coreDir = home.filePath(QStringLiteral("core"));
    QDir().mkpath(coreDir);
    QFile::link(QStringLiteral(ZEVI_FAKE_CORE), coreDir + QStringLiteral("/xray"));
    const QString readyFile = home.filePath(QStringLiteral("ready"));
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("ZEVI_CORE_DIR", coreDir.toUtf8());
    qputenv("FAKE_CORE_READY_FILE", readyFile.toUtf8());
    qputenv("FAKE_CORE_DELAY_MS", QByteArray::number(state.range(0)));

    DesktopBackendOptions options;
    options.statsInterval = std::chrono::hours(1);
    DesktopBackend backend(options);
    qint64 connectedAt = 0;
    QObject::connect(&backend, &DesktopBackend::statusChanged, [&](const VpnStatus &status) {
        if (status.state == VpnState::connected)
            connectedAt = wallMicros();
    });
    double whole = 0;
    double portOpen = 0;
    for (auto _ : state) {
        QFile::remove(readyFile);
        connectedAt = 0;
        const qint64 begin = wallMicros();
        QCoro::waitFor(backend.start(profile()));
        QFile ready(readyFile);
        if (connectedAt == 0 || !ready.open(QIODevice::ReadOnly)) {
            state.SkipWithError("the stand-in core did not come up");
            break;
        }
        const qint64 readyAt = ready.readAll().trimmed().toLongLong();
        state.SetIterationTime(double(connectedAt - readyAt) / 1e6);
        whole += double(connectedAt - begin) / 1e3;
        portOpen += double(readyAt - begin) / 1e3;
        QCoro::waitFor(backend.stop());
    }
    state.counters["start_to_connected_ms"] = benchmark::Counter(whole, benchmark::Counter::kAvgIterations);
    state.counters["start_to_port_open_ms"] = benchmark::Counter(portOpen, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ConnectedAfterReady)->Arg(0)->Arg(100)->Arg(700)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10)->Repetitions(3);

}  // namespace
