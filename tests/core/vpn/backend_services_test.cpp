// The backend's services around a connection: traffic counters from the metrics answer, latency
// through a temporary core, the core's version, the device identity, autostart and the link
// handed over from the command line.

#include "backend_fixture.h"

#include "platform/atomic_file.h"
#include "support/test_http_server.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSysInfo>

namespace zevi {
namespace {

using namespace std::chrono_literals;
using test::BackendTest;
using test::freeLoopbackPort;
using test::processAlive;
using test::profileFor;
using test::readAll;
using test::StatusRecorder;
using test::TestHttpReply;
using test::TestHttpRequest;
using test::TestHttpServer;
using test::writeText;

// ---- traffic counters ----

struct PollStep {
    const char *what;
    QByteArray metrics;  // what the core's metrics endpoint answers from now on
    // The first status with these totals must carry these speeds; none: nothing may be emitted.
    std::optional<std::array<qint64, 4>> upDownUpSpeedDownSpeed;
};

// The steps run in order and each step's expected speeds are measured against the totals of the
// step before it. In step one, uplink is proxy 1000 plus the 24 whole units of "second"'s 24.9,
// which gives 1024. The string downlink and the bare number under "junk" add nothing, and direct,
// block and dns-out are skipped. Step two then gives 1500 + 24 = 1524 and 5200, so the speeds are
// 1524 - 1024 = 500 and 5200 - 5000 = 200.
const PollStep kPollSteps[] = {
    {"proxy outbounds summed, direct/block/dns-out and odd entries left out",
     R"({"stats":{"outbound":{"proxy":{"uplink":1000,"downlink":5000},"direct":{"uplink":7,"downlink":70},)"
     R"("block":{"uplink":8,"downlink":80},"dns-out":{"uplink":9,"downlink":90},"second":{"uplink":24.9,"downlink":"x"},)"
     R"("junk":5}}})",
     std::array<qint64, 4>{1024, 5000, 1024, 5000}},
    {"speeds are the growth since the previous poll",
     R"({"stats":{"outbound":{"proxy":{"uplink":1500,"downlink":5200},"second":{"uplink":24}}}})",
     std::array<qint64, 4>{1524, 5200, 500, 200}},
    {"an answer that is not JSON is ignored", "<html>502 Bad Gateway</html>", std::nullopt},
    {"counters that went back (core restarted) give speed 0, not negative",
     R"({"stats":{"outbound":{"proxy":{"uplink":10,"downlink":20}}}})", std::array<qint64, 4>{10, 20, 0, 0}},
    {"an answer without stats counts nothing", R"({"memstats":{}})", std::array<qint64, 4>{0, 0, 0, 0}},
};

// Each step rewrites the metrics file and waits for the first status whose totals match. That
// status must still describe the same connection (state, server, since) and carry the step's
// speeds.
TEST_F(BackendTest, CountersAndSpeedsFollowTheMetricsAnswer)
{
    const QString metricsFile = scratch() + QStringLiteral("/metrics.json");
    // The starting totals are zero, so the first step's speeds equal its totals.
    writeFileAtomically(metricsFile, R"({"stats":{"outbound":{"proxy":{"uplink":0,"downlink":0}}}})");
    // The fake core is pointed at this file, so each later rewrite changes what every following
    // poll reads.
    env().set("FAKE_CORE_METRICS_FILE", metricsFile);
    DesktopBackendOptions options;
    // A 100 ms interval fits many polls into each 3000 ms wait, and about six into the 600 ms
    // quiet check.
    options.statsInterval = 100ms;
    DesktopBackend backend(options);
    StatusRecorder recorder(backend);
    QCoro::waitFor(backend.start(profileFor(QStringLiteral("Рига"), freeLoopbackPort())));
    ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
    // Kept so each step can check that polling never restarts the connection's start time.
    const VpnStatus connected = backend.lastStatus();
    // Three statuses show polling is already under way before the first step rewrites the answer.
    ASSERT_TRUE(waitUntil([&] { return recorder.all().size() >= 3; }, 3000));  // polls are running

    for (const PollStep &step : kPollSteps) {
        SCOPED_TRACE(step.what);
        // Only statuses recorded after this rewrite are searched, so older totals cannot match by
        // chance.
        const size_t mark = recorder.all().size();
        // An atomic replace means a poll never reads a half-written answer.
        writeFileAtomically(metricsFile, step.metrics);
        if (!step.upDownUpSpeedDownSpeed) {
            // A condition that is never true makes this a plain 600 ms wait during which events
            // are still processed.
            waitUntil([] { return false; }, 600);
            // At most one poll that read the previous answer may still land.
            EXPECT_LE(recorder.all().size(), mark + 1);
            continue;
        }
        const auto [up, down, upSpeed, downSpeed] = *step.upDownUpSpeedDownSpeed;
        // Polls that reread an unchanged answer repeat the same totals, so a step is identified by
        // its totals alone.
        const auto matches = [&](const VpnStatus &status) { return status.upTotal == up && status.downTotal == down; };
        std::optional<VpnStatus> first;
        // The scan restarts at mark on every check but stops at the first match. Only the first
        // status with the new totals carries the growth.
        ASSERT_TRUE(waitUntil([&] {
            for (size_t i = mark; i < recorder.all().size() && !first; ++i) {
                if (matches(recorder.all()[i]))
                    first = recorder.all()[i];
            }
            return first.has_value();
        }, 3000));
        EXPECT_EQ(first->state, VpnState::connected);
        EXPECT_EQ(first->server, QStringLiteral("Рига"));
        EXPECT_EQ(first->since, connected.since);
        EXPECT_EQ(first->upSpeed, upSpeed);
        EXPECT_EQ(first->downSpeed, downSpeed);
    }

    // After stop, the last status must be idle and the count must not grow.
    QCoro::waitFor(backend.stop());
    const size_t afterStop = recorder.all().size();
    // 300 ms is three poll intervals, enough for a poll that outlived the stop to show up.
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(recorder.all().size(), afterStop);  // no poll speaks after the connection ended
    EXPECT_EQ(recorder.all().back(), VpnStatus::idle());
}

// ---- latency through a temporary core ----

enum class Target { answers204, answers502, dead, noCore };

// measured says whether a real latency (0 up to 10000 ms) is expected rather than -1.
struct MeasureCase {
    const char *name;
    Target target;
    bool measured;
};

class Measure : public BackendTest, public ::testing::WithParamInterface<MeasureCase> {};

// The backend probes through a temporary core. The test checks the result, that the core started
// and then ended, and that no ping-* file is left in the run directory.
TEST_P(Measure, GivesMillisecondsOrMinusOneAndLeavesNothingBehind)
{
    const MeasureCase &row = GetParam();
    // The server answers 204 in every row except the 502 row; only 204 counts as measured.
    TestHttpServer server([&](const TestHttpRequest &) {
        return TestHttpReply{.status = row.target == Target::answers502 ? 502 : 204};
    });
    ASSERT_TRUE(server.listenOnLoopback());
    QString address = server.baseUrl() + QStringLiteral("/generate_204");
    // For a dead target the probe aims at another free loopback port where this server is not
    // listening.
    if (row.target == Target::dead)
        address = QStringLiteral("http://127.0.0.1:%1/generate_204").arg(freeLoopbackPort());
    // A core directory that does not exist means no core can start, so the probe fails before any
    // request is sent.
    if (row.target == Target::noCore)
        env().set("ZEVI_CORE_DIR", scratch() + QStringLiteral("/nowhere"));

    // A probe configuration with a routing of its own that must give way to the probe's.
    const QString config = QStringLiteral(
        R"({"inbounds":[{"tag":"socks","port":1,"protocol":"socks"}],"outbounds":[{"tag":"proxy","protocol":"freedom"}],)"
        R"("routing":{"rules":[{"type":"field","outboundTag":"block"}]}})");
    DesktopBackend backend;
    const int latency = QCoro::waitFor(backend.measure(config, address));

    if (row.measured) {
        EXPECT_GE(latency, 0);
        EXPECT_LT(latency, 10000);
        // Exactly one request reached the server, so the probe went through once and was not
        // retried.
        ASSERT_EQ(server.requests().size(), 1);
        EXPECT_EQ(server.requests()[0].target, "/generate_204");
    } else {
        EXPECT_EQ(latency, -1);
    }
    // In every row with a core, exactly one was started. Its log shows a listener named ping on
    // loopback, and it must be gone once measure returns.
    if (row.target != Target::noCore) {
        ASSERT_EQ(corePids().size(), 1u);
        EXPECT_TRUE(readAll(coreEvents()).contains("listen ping 127.0.0.1:"));
        EXPECT_FALSE(processAlive(corePids()[0]));
    }
    EXPECT_EQ(QDir(runDir()).entryList({QStringLiteral("ping-*")}, QDir::Files), QStringList());
}

INSTANTIATE_TEST_SUITE_P(Rows, Measure,
                         ::testing::Values(MeasureCase{"Status204", Target::answers204, true},
                                           MeasureCase{"Status502", Target::answers502, false},
                                           MeasureCase{"DeadServer", Target::dead, false},
                                           MeasureCase{"NoCore", Target::noCore, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- core version ----

struct VersionCase {
    const char *name;
    std::vector<std::pair<const char *, const char *>> env;
    bool coreMissing;
    QString expected;
};

class CoreVersion : public BackendTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(CoreVersion, ReadsTheVersionLine)
{
    // The env pairs are set before the backend is built, so the fake core sees them when asked for
    // its version.
    for (const auto &[name, value] : GetParam().env)
        env().set(name, QString::fromUtf8(value));
    if (GetParam().coreMissing)
        env().set("ZEVI_CORE_DIR", scratch() + QStringLiteral("/nowhere"));
    DesktopBackend backend;
    EXPECT_EQ(QCoro::waitFor(backend.coreVersion()), GetParam().expected);
}

// A core that prints no version line still yields the bare "Xray-core v" prefix, while a missing
// core yields an empty string.
INSTANTIATE_TEST_SUITE_P(
    Rows, CoreVersion,
    ::testing::Values(VersionCase{"Default", {}, false, QStringLiteral("Xray-core v25.1.30")},
                      VersionCase{"Custom", {{"FAKE_CORE_VERSION", "1.8.24"}}, false, QStringLiteral("Xray-core v1.8.24")},
                      VersionCase{"NoVersionLine", {{"FAKE_CORE_FAIL", "something else entirely"}}, false,
                                  QStringLiteral("Xray-core v")},
                      VersionCase{"CoreMissing", {}, true, QString()}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- device identity ----

TEST_F(BackendTest, HwidIsStablePerMachineIdAndChangesWithIt)
{
    // The trailing newline here, absent from the rewrite below, checks the hash both ways.
    const QString machineId = scratch() + QStringLiteral("/machine-id");
    writeText(machineId, "0123456789abcdef0123456789abcdef\n");
    DesktopBackendOptions options;
    options.machineIdPath = machineId;

    // Two separate backends give the same hwid, so the value depends only on the machine-id file
    // and not on any one instance.
    const DeviceIdentity first = QCoro::waitFor(DesktopBackend(options).device());
    const DeviceIdentity again = QCoro::waitFor(DesktopBackend(options).device());
    // Pinned: the salt must never change, or every device would look new to the panels.
    EXPECT_EQ(first.hwid, QStringLiteral("9a7f388bf92976d9d9faa7829e861746"));
    EXPECT_EQ(again.hwid, first.hwid);

    writeText(machineId, "fedcba9876543210fedcba9876543210");
    EXPECT_EQ(QCoro::waitFor(DesktopBackend(options).device()).hwid, QStringLiteral("e974d79dbae9c2c2e3997e10246adec8"));

    // Without a machine id the host name stands in.
    options.machineIdPath = scratch() + QStringLiteral("/absent");
    // The fallback is the first 32 hex digits of SHA-256 over "zvi:" followed by the host name.
    const QByteArray fromHost = QCryptographicHash::hash("zvi:" + QSysInfo::machineHostName().toUtf8(),
                                                         QCryptographicHash::Sha256).toHex().left(32);
    EXPECT_EQ(QCoro::waitFor(DesktopBackend(options).device()).hwid, QString::fromLatin1(fromHost));
}

TEST_F(BackendTest, DeviceIdentityDescribesThisMachine)
{
    const DeviceIdentity identity = QCoro::waitFor(DesktopBackend().device());
    EXPECT_EQ(identity.os, QStringLiteral("Linux"));
    // The distribution and its version as the shell reads os-release, else the kernel release.
    QProcess shell;
    // os-release is sourced. If VERSION_ID is set, the output is "ID VERSION_ID", for example
    // "ubuntu 24.04" with "linux" when ID is unset. Otherwise it is the kernel release from uname
    // -r.
    shell.start(QStringLiteral("/bin/sh"),
                {QStringLiteral("-c"), QStringLiteral(". /etc/os-release 2>/dev/null && [ -n \"$VERSION_ID\" ] "
                                                      "&& echo \"${ID:-linux} $VERSION_ID\" || uname -r")});
    ASSERT_TRUE(shell.waitForFinished(10000));
    const QString expectedVersion = QString::fromUtf8(shell.readAllStandardOutput()).trimmed();
    ASSERT_FALSE(expectedVersion.isEmpty());
    EXPECT_EQ(identity.osVersion, expectedVersion);
    EXPECT_EQ(identity.model, QSysInfo::machineHostName());
    EXPECT_EQ(identity.version, QStringLiteral("1.6.0"));
    // This also pins the JSON key order: hwid, os, osVersion, model, version.
    EXPECT_EQ(fromStd(dumpJson(identity.toJson())),
              QStringLiteral(R"({"hwid":"%1","os":"Linux","osVersion":"%2","model":"%3","version":"1.6.0"})")
                  .arg(identity.hwid, expectedVersion, identity.model));
}

// ---- autostart ----

struct AutostartCase {
    const char *name;
    QString executable;
    // The exact Exec line expected as the fourth line of the entry.
    QByteArray execLine;
};

class Autostart : public BackendTest, public ::testing::WithParamInterface<AutostartCase> {};

TEST_P(Autostart, WritesFourLinesAndRemovesThem)
{
    DesktopBackendOptions options;
    options.executablePath = GetParam().executable;
    DesktopBackend backend(options);
    const QString entry = homePath() + QStringLiteral("/.config/autostart/zevi.desktop");

    // Enabling twice must leave one identical entry and no second file.
    backend.setAutoBoot(true);
    backend.setAutoBoot(true);
    EXPECT_EQ(readAll(entry), "[Desktop Entry]\nType=Application\nName=zevi\n" + GetParam().execLine + "\n");
    // Hidden files are listed too, so a leftover hidden temporary would also fail the check.
    EXPECT_EQ(QDir(homePath() + QStringLiteral("/.config/autostart")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("zevi.desktop")});

    backend.setAutoBoot(false);
    EXPECT_FALSE(QFile::exists(entry));
    // Disabling when no entry exists must not throw.
    EXPECT_NO_THROW(backend.setAutoBoot(false));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, Autostart,
    ::testing::Values(AutostartCase{"Plain", QStringLiteral("/opt/zevi/zevi"), "Exec=/opt/zevi/zevi"},
                      // Blanks and shell characters need quotes, a dollar an escape (itself escaped),
                      // a percent sign doubling.
                      AutostartCase{"Blank", QStringLiteral("/opt/my apps/zevi"), "Exec=\"/opt/my apps/zevi\""},
                      AutostartCase{"Dollar", QStringLiteral("/opt/a$b/zevi"), "Exec=\"/opt/a\\\\$b/zevi\""},
                      AutostartCase{"Percent", QStringLiteral("/opt/100%/zevi"), "Exec=/opt/100%%/zevi"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackendTest, AutostartRunsThisProgramByDefault)
{
    DesktopBackend backend;
    backend.setAutoBoot(true);
    const QByteArray entry = readAll(homePath() + QStringLiteral("/.config/autostart/zevi.desktop"));
    // With no executablePath given, the Exec line is the running program's own path.
    EXPECT_TRUE(entry.endsWith("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() + "\n"));
}

// ---- the link from the command line ----

TEST(PendingLink, IsHandedOverOnce)
{
    const std::pair<QStringList, std::optional<QString>> rows[] = {
        {{QStringLiteral("zevi"), QStringLiteral("zevi://add/https%3A%2F%2Fpanel.example%2Fsub")},
         QStringLiteral("zevi://add/https%3A%2F%2Fpanel.example%2Fsub")},
        {{QStringLiteral("zevi"), QStringLiteral("--verbose"), QStringLiteral("zevi://x")}, std::nullopt},
        {{QStringLiteral("zevi"), QStringLiteral("ZEVI://x")}, std::nullopt},
        {{QStringLiteral("zevi")}, std::nullopt},
    };
    for (const auto &[arguments, link] : rows) {
        // The pending link is set through a static call before the backend exists, and each row
        // overwrites it, also with no link.
        DesktopBackend::setPendingLink(DesktopBackend::linkArgument(arguments));
        DesktopBackend backend;
        // The first take yields the link and the second yields nothing, so a link is handed over
        // once.
        EXPECT_EQ(backend.takeLink(), link) << arguments.join(u' ').toStdString();
        EXPECT_EQ(backend.takeLink(), std::nullopt);
    }
}

}  // namespace
}  // namespace zevi
