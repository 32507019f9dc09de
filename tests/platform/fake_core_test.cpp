// The stand-in core is test equipment the backend tests rely on; these checks keep it honest.

#include "support/fake_core_path.h"
#include "support/loopback_net.h"
#include "support/process_guard.h"
#include "support/test_http_server.h"
#include "support/wait_until.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace {

using nlohmann::json;
using zevi::test::freeLoopbackPort;
using zevi::test::GuardedProcess;
using zevi::test::TestHttpReply;
using zevi::test::TestHttpRequest;
using zevi::test::TestHttpServer;

// Sends `request` to 127.0.0.1:port and collects everything until the other side closes.
QByteArray exchange(quint16 port, const QByteArray &request)
{
    // The request is written only after the connection is up. Bytes are gathered until the socket
    // becomes unconnected or 3 s pass. The final readAll picks up anything still buffered.
    QTcpSocket socket;
    QByteArray received;
    QObject::connect(&socket, &QTcpSocket::connected, [&] { socket.write(request); });
    QObject::connect(&socket, &QTcpSocket::readyRead, [&] { received += socket.readAll(); });
    socket.connectToHost(QHostAddress::LocalHost, port);
    // The waitUntil result is ignored, so on timeout the function returns whatever arrived so far.
    waitUntil([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 3000);
    return received + socket.readAll();
}

// Fetches /debug/vars from the metrics listener. It returns nullopt for a non-200 status, a
// missing header terminator, or a body that is not JSON.
std::optional<json> metrics(quint16 port)
{
    const QByteArray answer = exchange(port, "GET /debug/vars HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The body starts after the first blank line; the +4 below skips the "\r\n\r\n" itself.
    const qsizetype bodyStart = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || bodyStart < 0)
        return std::nullopt;
    // Parsing with exceptions off turns invalid JSON into a discarded value instead of throwing.
    json document = json::parse(answer.mid(bodyStart + 4).toStdString(), nullptr, false);
    if (document.is_discarded())
        return std::nullopt;
    return document;
}

// A stand-in core with an http and a socks inbound, its metrics port and the usual outbounds.
class Core
{
public:
    // Writes a config with socks and http inbounds, four outbounds and a metrics listener, then
    // starts the process with `run -c <config>`. The ports and paths used here come from member
    // initializers, which run before this body.
    explicit Core(const QProcessEnvironment &extra = {})
    {
        const json config = {
            {"log", {{"loglevel", "warning"}}},
            {"inbounds",
             {{{"tag", "socks"}, {"port", socksPort}, {"listen", "127.0.0.1"}, {"protocol", "socks"}},
              {{"tag", "http"}, {"port", httpPort}, {"listen", "127.0.0.1"}, {"protocol", "http"}}}},
            {"outbounds",
             {{{"tag", "proxy"}, {"protocol", "vless"}},
              {{"tag", "direct"}, {"protocol", "freedom"}},
              {{"tag", "block"}, {"protocol", "blackhole"}},
              {{"tag", "dns-out"}, {"protocol", "dns"}}}},
            {"metrics", {{"tag", "metrics_out"}, {"listen", "127.0.0.1:" + std::to_string(metricsPort)}}}};
        QFile file(configPath);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(config.dump()));
        file.close();

        // The extra variables are inserted after the system environment, so they override any
        // system variables with the same names.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("FAKE_CORE_LOG"), logPath);
        for (const QString &key : extra.keys())
            env.insert(key, extra.value(key));
        process.setProcessEnvironment(env);
        process.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), configPath});
    }

    // The core counts as ready only when the metrics port answers 200 with JSON. waitReady polls
    // this for up to 3 s.
    bool metricsAnswer() const { return metrics(metricsPort).has_value(); }
    bool waitReady() const
    {
        return waitUntil([&] { return metricsAnswer(); }, 3000);
    }
    QByteArray log() const
    {
        // A missing log yields an empty array, so callers' contains() checks simply fail.
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // dir must stay declared before configPath and logPath, because members initialize in
    // declaration order and those two call dir.filePath().
    QTemporaryDir dir;
    QString configPath = dir.filePath(QStringLiteral("config.json"));
    QString logPath = dir.filePath(QStringLiteral("core.log"));
    quint16 socksPort = freeLoopbackPort();
    quint16 httpPort = freeLoopbackPort();
    quint16 metricsPort = freeLoopbackPort();
    GuardedProcess process;
};

using EnvPairs = std::vector<std::pair<const char *, const char *>>;

// Builds an environment from the given pairs alone. Core merges it over the system environment,
// while the early-exit test uses it as the whole environment.
QProcessEnvironment envOf(const EnvPairs &pairs)
{
    QProcessEnvironment env;
    for (const auto &[key, value] : pairs)
        env.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return env;
}

// Returns true once the process is no longer running within timeoutMs.
bool finishes(QProcess &process, int timeoutMs)
{
    return waitUntil([&] { return process.state() == QProcess::NotRunning; }, timeoutMs);
}

TEST(FakeCore, PrintsItsVersionLikeTheRealCore)
{
    GuardedProcess process;
    process.start(fakeCorePath(), {QStringLiteral("version")});
    ASSERT_TRUE(finishes(process, 3000));
    EXPECT_EQ(process.exitCode(), 0);
    // The version is taken from the first "Xray <token>" found on stdout.
    const auto match = QRegularExpression(QStringLiteral("Xray (\\S+)")).match(QString::fromUtf8(process.readAllStandardOutput()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(match.captured(1), QStringLiteral("25.1.30"));
}

struct TrafficCase {
    const char *name;
    bool throughSocks;
    // The bytes a client sends through the inbound to reach the web server on `port`.
    QByteArray (*request)(quint16 port);
    // Size of the inbound's own handshake answer that precedes the web server's response.
    qsizetype handshakeReplySize;
};

QByteArray originRequest(quint16 port)
{
    // `Connection: close` makes the web server close after answering, which ends exchange()'s wait
    // once the relay closes too.
    return "GET /through?x=1 HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(port) + "\r\nConnection: close\r\n\r\n";
}

QByteArray socksRequest(const QByteArray &address, quint16 port)
{
    QByteArray portBytes(2, '\0');
    // The port is written after the address in network byte order.
    qToBigEndian(port, portBytes.data());
    // Greeting, CONNECT and payload in one go: the core must cope with a client that does not wait.
    return QByteArray::fromHex("050100") + QByteArray::fromHex("050100") + address + portBytes + originRequest(port);
}

const TrafficCase kTrafficCases[] = {
    {"HttpAbsoluteForm", false,
     [](quint16 port) {
         const QByteArray authority = "127.0.0.1:" + QByteArray::number(port);
         return "GET http://" + authority + "/through?x=1 HTTP/1.1\r\nHost: " + authority
                + "\r\nProxy-Connection: keep-alive\r\n\r\n";
     },
     0},
    {"HttpConnect", false,
     [](quint16 port) {
         const QByteArray authority = "127.0.0.1:" + QByteArray::number(port);
         return "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n" + originRequest(port);
     },
     qsizetype(sizeof("HTTP/1.1 200 Connection established\r\n\r\n") - 1)},
    {"SocksIpv4", true, [](quint16 port) { return socksRequest(QByteArray::fromHex("017f000001"), port); }, 2 + 10},
    {"SocksDomainName", true,
     [](quint16 port) { return socksRequest(QByteArray::fromHex("0309") + "127.0.0.1", port); }, 2 + 10},
};

// Lets gtest print a row by its name instead of dumping its bytes.
void PrintTo(const TrafficCase &row, std::ostream *out)
{
    *out << row.name;
}

class FakeCoreTraffic : public testing::TestWithParam<TrafficCase> {};

TEST_P(FakeCoreTraffic, RelaysToTheTargetAndCountsProxyBytes)
{
    const TrafficCase &row = GetParam();
    // The web server answers every request with the same fixed body, whose bytes the final checks
    // count.
    TestHttpServer web([](const TestHttpRequest &) { return TestHttpReply{.body = "hello through the core"}; });
    ASSERT_TRUE(web.listenOnLoopback());
    Core core;
    ASSERT_TRUE(core.waitReady());

    std::optional<json> before = metrics(core.metricsPort);
    ASSERT_TRUE(before);
    // Before any traffic, every outbound counter must read zero uplink and zero downlink.
    for (const char *tag : {"proxy", "direct", "block", "dns-out"})
        EXPECT_EQ((*before)["stats"]["outbound"][tag], json({{"uplink", 0}, {"downlink", 0}})) << tag;

    // throughSocks picks which inbound receives the client bytes; the request targets the web
    // server's port.
    const QByteArray received = exchange(row.throughSocks ? core.socksPort : core.httpPort, row.request(web.serverPort()));
    // Drops the inbound's own handshake reply so the remainder starts at the web server's status
    // line.
    const QByteArray response = received.mid(row.handshakeReplySize);
    EXPECT_TRUE(response.startsWith("HTTP/1.1 200 OK")) << received.toStdString();
    EXPECT_TRUE(response.endsWith("\r\n\r\nhello through the core"));
    ASSERT_EQ(web.requests().size(), 1);
    EXPECT_EQ(web.requests()[0].target, "/through?x=1");

    std::optional<json> after = metrics(core.metricsPort);
    ASSERT_TRUE(after);
    json &outbound = (*after)["stats"]["outbound"];
    // Traffic counts under proxy even though it reached a loopback server. Uplink must equal what
    // the server received and downlink must equal the response without the handshake reply, while
    // direct stays at zero.
    EXPECT_EQ(outbound["proxy"]["uplink"], web.receivedBytes());
    EXPECT_EQ(outbound["proxy"]["downlink"], response.size());
    EXPECT_EQ(outbound["direct"], json({{"uplink", 0}, {"downlink", 0}}));
}

INSTANTIATE_TEST_SUITE_P(Rows, FakeCoreTraffic, testing::ValuesIn(kTrafficCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(FakeCore, RecordsHowItWasCalledAndStopsCleanlyOnTerminate)
{
    // XRAY_LOCATION_ASSET must show up in the log as an "asset ..." line.
    Core core(envOf({{"XRAY_LOCATION_ASSET", "/opt/core-assets"}}));
    ASSERT_TRUE(core.waitReady());
    QByteArray out;
    // Output is accumulated across polls because each readAll returns only bytes not read before.
    EXPECT_TRUE(waitUntil([&] { return (out += core.process.readAllStandardOutput()).contains("Xray 25.1.30 started"); }, 1000))
        << out.toStdString();

    core.process.terminate();
    ASSERT_TRUE(finishes(core.process, 3000));
    EXPECT_EQ(core.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(core.process.exitCode(), 0);
    const QByteArray log = core.log();
    // The log records the arguments the core was started with, space-separated and ending in a
    // newline.
    EXPECT_TRUE(log.contains("argv run -c " + core.configPath.toUtf8() + '\n')) << log.toStdString();
    EXPECT_TRUE(log.contains("asset /opt/core-assets\n"));
    EXPECT_TRUE(log.contains("sigterm\n"));
}

TEST(FakeCore, IgnoresTerminateWhenAsked)
{
    Core core(envOf({{"FAKE_CORE_IGNORE_TERM", "1"}}));
    ASSERT_TRUE(core.waitReady());
    core.process.terminate();
    // After 300 ms the process must still be running, and the metrics port must still answer.
    EXPECT_FALSE(finishes(core.process, 300));
    EXPECT_TRUE(core.log().contains("sigterm ignored"));
    EXPECT_TRUE(core.metricsAnswer());
}

TEST(FakeCore, DiesOnItsOwnAfterRunningForAWhile)
{
    // The core must stop by itself after about 400 ms with code 3, and its stdout must end with
    // the failure line.
    Core core(envOf({{"FAKE_CORE_EXIT_AFTER_MS", "400"}, {"FAKE_CORE_EXIT_CODE", "3"}, {"FAKE_CORE_FAIL", "proxy: connection failed"}}));
    ASSERT_TRUE(core.waitReady());
    ASSERT_TRUE(finishes(core.process, 3000));
    EXPECT_EQ(core.process.exitCode(), 3);
    EXPECT_TRUE(core.process.readAllStandardOutput().endsWith("proxy: connection failed\n"));
}

TEST(FakeCore, DelaysOrWithholdsTheMetricsPort)
{
    // Both cores start together. The delayed check below relies on the silent core logging
    // "started" before the 1000 ms delay ends.
    Core delayed(envOf({{"FAKE_CORE_DELAY_MS", "1000"}}));
    Core silent(envOf({{"FAKE_CORE_NO_METRICS", "1"}}));
    // The silent core's readiness is read from its log, because its metrics port never answers.
    ASSERT_TRUE(waitUntil([&] { return silent.log().contains("started"); }, 3000));
    EXPECT_FALSE(silent.metricsAnswer());
    EXPECT_EQ(silent.process.state(), QProcess::Running);
    EXPECT_FALSE(delayed.metricsAnswer());
    EXPECT_TRUE(delayed.waitReady());
}

struct EarlyExitCase {
    const char *name;
    EnvPairs env;
    std::optional<QByteArray> configText;  // none: the file does not exist
    int exitCode;
    QByteArray stdoutHas;
    QByteArray stderrHas;
};

// The last two rows set no switches: a missing or non-JSON config alone must give code 23 with
// "failed" on stdout.
const EarlyExitCase kEarlyExits[] = {
    {"FailSwitch", {{"FAKE_CORE_FAIL", "Failed to start: simulated"}, {"FAKE_CORE_EXIT_CODE", "7"}}, "{}", 7,
     "Failed to start: simulated\n", ""},
    {"FailSwitchOnStderr",
     {{"FAKE_CORE_FAIL", "Failed to start: simulated"}, {"FAKE_CORE_EXIT_CODE", "9"}, {"FAKE_CORE_FAIL_STREAM", "stderr"}},
     "{}", 9, "", "Failed to start: simulated\n"},
    {"MissingConfig", {}, std::nullopt, 23, "failed", ""},
    {"ConfigNotJson", {}, "{\"inbounds\": [", 23, "failed", ""},
};

void PrintTo(const EarlyExitCase &row, std::ostream *out)
{
    *out << row.name;
}

class FakeCoreEarlyExit : public testing::TestWithParam<EarlyExitCase> {};

TEST_P(FakeCoreEarlyExit, PrintsTheLineAndExitsWithTheCode)
{
    const EarlyExitCase &row = GetParam();
    QTemporaryDir dir;
    const QString configPath = dir.filePath(QStringLiteral("config.json"));
    // With no configText, the config file is never created.
    if (row.configText) {
        QFile file(configPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(*row.configText);
    }
    GuardedProcess process;
    // The process sees only the row's variables and nothing from the system environment.
    process.setProcessEnvironment(envOf(row.env));
    process.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), configPath});
    ASSERT_TRUE(finishes(process, 3000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), row.exitCode);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    EXPECT_TRUE(out.contains(row.stdoutHas)) << out.toStdString();
    EXPECT_TRUE(err.contains(row.stderrHas)) << err.toStdString();
    // When nothing is expected on stdout, the simulated failure text must not appear there either.
    // This proves that the stderr switch moved the line instead of duplicating it.
    if (row.stdoutHas.isEmpty()) {
        EXPECT_FALSE(out.contains("simulated"));
    }
}

// Each instantiation is named after its row's name field.
INSTANTIATE_TEST_SUITE_P(Rows, FakeCoreEarlyExit, testing::ValuesIn(kEarlyExits),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
