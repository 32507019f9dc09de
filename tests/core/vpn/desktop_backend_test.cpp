// The core's life under the backend, with the stand-in core: the status sequences, failures while
// starting and later, the log, the desktop proxy, the elevated start and the clean-up after a crash.

#include "backend_fixture.h"

#include "platform/atomic_file.h"
#include "support/file_helpers.h"
#include "support/process_guard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>

#include <csignal>
#include <sys/stat.h>

namespace zevi {
namespace {

using namespace std::chrono_literals;
using test::BackendTest;
using test::fileMode;
using test::freeLoopbackPort;
using test::GuardedProcess;
using test::PidGuard;
using test::processAlive;
using test::profileFor;
using test::readAll;
using test::StatusRecorder;
using test::writeText;

// Statistics polls would add "connected" statuses; these tests look at the sequence alone.
DesktopBackendOptions quietStats()
{
    DesktopBackendOptions options;
    options.statsInterval = 1h;
    return options;
}

void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

using States = std::vector<VpnState>;

TEST_F(BackendTest, GoodConnectionGoesConnectingConnectedStoppingIdle)
{
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    const VpnProfile profile = profileFor(QStringLiteral("Амстердам"), freeLoopbackPort());
    run(backend.start(profile));

    ASSERT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected}));
    EXPECT_EQ(recorder.all()[0], VpnStatus::connecting(QStringLiteral("Амстердам")));
    const VpnStatus connected = recorder.all()[1];
    EXPECT_EQ(connected.server, QStringLiteral("Амстердам"));
    EXPECT_NEAR(double(connected.since), double(QDateTime::currentMSecsSinceEpoch()), 10000.0);
    EXPECT_EQ(connected.upTotal + connected.downTotal + connected.upSpeed + connected.downSpeed, 0);

    // A late listener learns the current state first.
    std::vector<VpnStatus> late;
    QObject context;
    backend.subscribe(&context, [&](const VpnStatus &status) { late.push_back(status); });
    ASSERT_EQ(late.size(), 1u);
    EXPECT_EQ(late[0], connected);

    // The core runs our configuration with its metrics listener, from a private file.
    const QString configPath = runDir() + QStringLiteral("/config.json");
    const auto config = parseJson(QString::fromUtf8(readAll(configPath)));
    ASSERT_TRUE(config);
    EXPECT_EQ(fromStd((*config)["metrics"]["tag"].get<std::string>()), QStringLiteral("metrics_out"));
    EXPECT_TRUE(QString::fromStdString((*config)["metrics"]["listen"].get<std::string>()).startsWith(QStringLiteral("127.0.0.1:")));
    EXPECT_EQ((*config)["inbounds"][0]["port"], profile.httpPort);
    EXPECT_EQ(fileMode(configPath), 0600);
    ASSERT_EQ(corePids().size(), 1u);
    // The core's pid, then its owner: this process and when it started.
    const PidMarker marker = PidMarker::parse(readAll(runDir() + QStringLiteral("/core.pid")));
    EXPECT_EQ(marker.pid, corePids()[0]);
    EXPECT_EQ(marker.owner, ProcessOwner::current());
    const QByteArray events = readAll(coreEvents());
    EXPECT_TRUE(events.contains("argv run -c " + configPath.toUtf8() + '\n'));
    EXPECT_TRUE(events.contains("asset " + coreDir().toUtf8() + '\n'));

    run(backend.stop());
    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected, VpnState::stopping, VpnState::idle}));
    EXPECT_EQ(recorder.all()[2], VpnStatus::stopping(QStringLiteral("Амстердам")));
    EXPECT_EQ(recorder.all()[3], VpnStatus::idle());
    EXPECT_TRUE(readAll(coreEvents()).contains("sigterm\n"));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/core.pid")));
    // Without the system-proxy switch nothing on the desktop is touched.
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
    EXPECT_FALSE(QFile::exists(keyFile()));
}

TEST_F(BackendTest, SwitchingWhileConnectedReplacesTheCoreWithoutStoppingStatuses)
{
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    const quint16 port = freeLoopbackPort();
    run(backend.start(profileFor(QStringLiteral("first"), port)));
    ASSERT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected}));
    const size_t mark = recorder.all().size();

    // Same local port: the new core can only bind it once the old one is gone.
    run(backend.start(profileFor(QStringLiteral("second"), port)));
    EXPECT_EQ(recorder.states(mark), (States{VpnState::connecting, VpnState::connected}));
    EXPECT_EQ(recorder.all().back().server, QStringLiteral("second"));

    const std::vector<qint64> pids = corePids();
    ASSERT_EQ(pids.size(), 2u);
    EXPECT_FALSE(processAlive(pids[0]));
    const QByteArray events = readAll(coreEvents());
    EXPECT_LT(events.indexOf("exit 0\n"), events.indexOf("pid " + QByteArray::number(pids[1]) + '\n'));
    run(backend.stop());
}

struct FailedStartCase {
    const char *name;
    const char *stream;
};

class FailingCore : public BackendTest, public ::testing::WithParamInterface<FailedStartCase> {};

TEST_P(FailingCore, ErrorCarriesTheCoresFailureLine)
{
    env().set("FAKE_CORE_FAIL", QStringLiteral("main: Failed to start: port already in use"));
    env().set("FAKE_CORE_FAIL_STREAM", QString::fromLatin1(GetParam().stream));
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    run(backend.start(profileFor(QStringLiteral("s"), freeLoopbackPort())));

    ASSERT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::error}));
    EXPECT_EQ(recorder.all().back(), VpnStatus::failed(QStringLiteral("main: Failed to start: port already in use")));
    EXPECT_TRUE(backend.logs().contains(QStringLiteral("Ядро завершилось с кодом 1")));
}

INSTANTIATE_TEST_SUITE_P(Streams, FailingCore,
                         ::testing::Values(FailedStartCase{"stdout", "stdout"}, FailedStartCase{"stderr", "stderr"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(BackendTest, KeepsTheNewest500LinesOfOutput)
{
    // A core that prints 501 lines and ends without a word about failing.
    const QString chatty = scratch() + QStringLiteral("/chatty");
    ASSERT_TRUE(QDir().mkpath(chatty));
    writeText(chatty + QStringLiteral("/xray"), "#!/bin/sh\ni=1\nwhile [ $i -le 501 ]; do echo \"line $i\"; i=$((i+1)); done\n");
    QFile::setPermissions(chatty + QStringLiteral("/xray"), QFile::ReadOwner | QFile::ExeOwner);
    env().set("ZEVI_CORE_DIR", chatty);

    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    run(backend.start(profileFor(QStringLiteral("s"), freeLoopbackPort())));
    ASSERT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::error}));
    EXPECT_EQ(recorder.all().back().error, QStringLiteral("Ядро завершилось при запуске"));

    const QStringList lines = backend.logs().split(u'\n');
    ASSERT_EQ(lines.size(), 500);
    EXPECT_EQ(lines.front(), QStringLiteral("line 3"));
    EXPECT_EQ(lines[498], QStringLiteral("line 501"));
    EXPECT_EQ(lines.back(), QStringLiteral("Ядро завершилось с кодом 0"));
    backend.clearLogs();
    EXPECT_EQ(backend.logs(), QString());
}

TEST_F(BackendTest, CoreIgnoringTerminateIsKilledAfterThreeSecondsAndAStartWaitsForIt)
{
    env().set("FAKE_CORE_IGNORE_TERM", QStringLiteral("1"));
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    const quint16 port = freeLoopbackPort();
    run(backend.start(profileFor(QStringLiteral("first"), port)));
    ASSERT_EQ(recorder.all().back().state, VpnState::connected);
    env().unset("FAKE_CORE_IGNORE_TERM");

    // A start while the stop still waits for the stubborn core: the new core needs the same
    // port, so it may only start once the old one is dead; the superseded stop says nothing more.
    QElapsedTimer clock;
    clock.start();
    QCoro::Task<> stopping = backend.stop();
    run(backend.start(profileFor(QStringLiteral("second"), port)));
    run(std::move(stopping));
    EXPECT_GE(clock.elapsed(), 2900);
    EXPECT_LT(clock.elapsed(), 6000);
    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected, VpnState::stopping,
                                         VpnState::connecting, VpnState::connected}));
    EXPECT_EQ(recorder.all().back().server, QStringLiteral("second"));
    EXPECT_TRUE(readAll(coreEvents()).contains("sigterm ignored"));
    EXPECT_FALSE(processAlive(corePids()[0]));

    run(backend.stop());
    EXPECT_EQ(recorder.all().back(), VpnStatus::idle());
}

TEST_F(BackendTest, CoreDyingWhileConnectedRestoresTheProxyAndReportsTheError)
{
    setDesktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("auto"));
    env().set("FAKE_CORE_EXIT_AFTER_MS", QStringLiteral("1500"));
    env().set("FAKE_CORE_EXIT_CODE", QStringLiteral("3"));
    env().set("FAKE_CORE_FAIL", QStringLiteral("proxy/vless: failed to read response > connection reset"));
    DesktopBackend backend;
    StatusRecorder recorder(backend);
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    ASSERT_EQ(recorder.all().back().state, VpnState::connected);
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));

    ASSERT_TRUE(recorder.waitFor(VpnState::error));
    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected, VpnState::error}));
    EXPECT_EQ(recorder.all().back(), VpnStatus::failed(QStringLiteral("proxy/vless: failed to read response > connection reset")));
    EXPECT_TRUE(backend.logs().endsWith(QStringLiteral("Ядро завершилось с кодом 3")));
    // The user's own mode comes back.
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(runDir() + QStringLiteral("/proxy.flag")); }, 5000));
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'auto'"));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/core.pid")));
}

TEST_F(BackendTest, StopWhileIdleStillReportsStoppingAndIdle)
{
    DesktopBackend backend;
    StatusRecorder recorder(backend);
    run(backend.stop());
    ASSERT_EQ(recorder.all().size(), 2u);
    EXPECT_EQ(recorder.all()[0], VpnStatus::stopping(QString()));
    EXPECT_EQ(recorder.all()[1], VpnStatus::idle());
}

TEST_F(BackendTest, MissingCoreIsReportedInRussianEvenAfterAnEarlierFailure)
{
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    EXPECT_TRUE(backend.prepare());

    // An earlier failure leaves an error-looking line in the log; it must not speak for this start.
    env().set("FAKE_CORE_FAIL", QStringLiteral("Failed to start: something else"));
    run(backend.start(profileFor(QStringLiteral("s"), freeLoopbackPort())));
    ASSERT_EQ(recorder.all().back().error, QStringLiteral("Failed to start: something else"));

    env().set("ZEVI_CORE_DIR", scratch() + QStringLiteral("/nowhere"));
    try {
        backend.prepare();
        ADD_FAILURE() << "prepare() accepted a missing core";
    } catch (const CoreNotFoundError &error) {
        EXPECT_STREQ(error.what(), "Не найдено ядро Xray рядом с программой");
    }
    const size_t mark = recorder.all().size();
    run(backend.start(profileFor(QStringLiteral("s"), freeLoopbackPort())));
    EXPECT_EQ(recorder.states(mark), (States{VpnState::connecting, VpnState::error}));
    EXPECT_EQ(recorder.all().back(), VpnStatus::failed(QStringLiteral("Не найдено ядро Xray рядом с программой")));
}

TEST_F(BackendTest, CoreThatNeverServesMetricsIsGivenUpAndStopped)
{
    env().set("FAKE_CORE_NO_METRICS", QStringLiteral("1"));
    DesktopBackendOptions options = quietStats();
    options.readinessLimit = 500ms;
    DesktopBackend backend(options);
    StatusRecorder recorder(backend);
    run(backend.start(profileFor(QStringLiteral("s"), freeLoopbackPort())));
    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::error}));
    EXPECT_EQ(recorder.all().back().error, QStringLiteral("Ядро не запустилось"));
    ASSERT_EQ(corePids().size(), 1u);
    EXPECT_TRUE(waitUntil([&] { return !processAlive(corePids()[0]); }, 2000));
}

TEST_F(BackendTest, StopDuringStartWinsAndNothingIsReportedAfterIdle)
{
    env().set("FAKE_CORE_DELAY_MS", QStringLiteral("800"));
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort());
    profile.systemProxy = true;
    QCoro::Task<> starting = backend.start(profile);
    ASSERT_TRUE(recorder.waitFor(VpnState::connecting));
    ASSERT_TRUE(waitUntil([&] { return !corePids().empty(); }, 3000));
    run(backend.stop());
    run(std::move(starting));
    waitUntil([] { return false; }, 300);  // room for anything late

    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::stopping, VpnState::idle}));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
    EXPECT_FALSE(QFile::exists(keyFile()));
}

// ---- desktop proxy ----

TEST_F(BackendTest, SystemProxyPointsAtTheCoreAndTheUsersModeComesBack)
{
    setDesktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("auto"));
    setDesktopSetting(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), QStringLiteral("3128"));
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort(), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    ASSERT_EQ(recorder.all().back().state, VpnState::connected);

    const QString http = QString::number(profile.httpPort);
    const QString socks = QString::number(profile.socksPort);
    const std::vector<std::tuple<QString, QString, QString>> expected{
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("'manual'")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), QStringLiteral("'127.0.0.1'")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), http},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), QStringLiteral("'127.0.0.1'")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), http},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host"), QStringLiteral("'127.0.0.1'")},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port"), socks},
    };
    for (const auto &[schema, key, value] : expected)
        EXPECT_EQ(desktopSetting(schema, key), value) << schema.toStdString() << ' ' << key.toStdString();
    // The marker names its owner and what each key held before.
    const QString flag = runDir() + QStringLiteral("/proxy.flag");
    const ProxyMarker marker = ProxyMarker::parse(readAll(flag));
    EXPECT_EQ(marker.owner, ProcessOwner::current());
    EXPECT_EQ(marker.gnome.value(QStringLiteral("org.gnome.system.proxy mode")), QStringLiteral("'auto'"));
    EXPECT_EQ(marker.gnome.value(QStringLiteral("org.gnome.system.proxy.http port")), QStringLiteral("3128"));
    EXPECT_EQ(marker.gnome.size(), 7);
    EXPECT_EQ(fileMode(flag), 0600);

    run(backend.stop());
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'auto'"));
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")), QStringLiteral("3128"));
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")), QStringLiteral("''"));
    EXPECT_FALSE(QFile::exists(flag));
}

TEST_F(BackendTest, TwoShutdownsRunGsettingsOnce)
{
    const QString calls = scratch() + QStringLiteral("/gsettings-calls");
    // Records the changes only; it reads nothing back, so no earlier value is known.
    installCommand(QStringLiteral("gsettings"), "[ \"$1\" = set ] && echo \"$*\" >> '" + calls.toUtf8() + "'\n");
    DesktopBackend backend(quietStats());
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort(), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
    const QByteArray http = QByteArray::number(profile.httpPort);
    const QByteArray socks = QByteArray::number(profile.socksPort);
    const QByteArray whileConnected = "set org.gnome.system.proxy mode manual\n"
                                      "set org.gnome.system.proxy.http host 127.0.0.1\n"
                                      "set org.gnome.system.proxy.http port " + http + "\n"
                                      "set org.gnome.system.proxy.https host 127.0.0.1\n"
                                      "set org.gnome.system.proxy.https port " + http + "\n"
                                      "set org.gnome.system.proxy.socks host 127.0.0.1\n"
                                      "set org.gnome.system.proxy.socks port " + socks + "\n";
    EXPECT_EQ(readAll(calls), whileConnected);

    run(backend.stop());
    run(backend.stop());
    EXPECT_EQ(readAll(calls), whileConnected + "set org.gnome.system.proxy mode none\n");
}

TEST_F(BackendTest, WithoutGsettingsTheConnectionStillComesUp)
{
    env().set("PATH", binDir());  // nothing but our own (empty) bin directory
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected}));
    EXPECT_FALSE(backend.systemProxyApplied());
    run(backend.stop());
    EXPECT_EQ(recorder.all().back(), VpnStatus::idle());
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
}

struct KdeCase {
    const char *desktop;
    const char *tool;       // the one stand-in installed
    bool expectWritten;
};

class KdeProxy : public BackendTest, public ::testing::WithParamInterface<KdeCase> {};

TEST_P(KdeProxy, WrittenOnKdeBesideGnomeAndRestoredWithIt)
{
    const KdeCase c = GetParam();
    const QString calls = scratch() + QStringLiteral("/kde-calls");
    installCommand(QString::fromLatin1(c.tool), "echo \"$*\" >> '" + calls.toUtf8() + "'\n");
    env().set("XDG_CURRENT_DESKTOP", QString::fromLatin1(c.desktop));
    DesktopBackend backend(quietStats());
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort(), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
    EXPECT_TRUE(backend.systemProxyApplied());
    run(backend.stop());
    EXPECT_FALSE(backend.systemProxyApplied());

    if (!c.expectWritten) {
        EXPECT_FALSE(QFile::exists(calls));
        return;
    }
    const QByteArray group = "--file kioslaverc --group Proxy Settings --key ";
    const QByteArray http = QByteArray::number(profile.httpPort);
    EXPECT_EQ(readAll(calls), group + "httpProxy http://127.0.0.1 " + http + "\n"
                              + group + "httpsProxy http://127.0.0.1 " + http + "\n"
                              + group + "socksProxy socks://127.0.0.1 " + QByteArray::number(profile.socksPort) + "\n"
                              + group + "ProxyType 1\n"
                              + group + "ProxyType 0\n");
    // GTK programs on KDE read GNOME's settings, so those change too.
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'none'"));
}

INSTANTIATE_TEST_SUITE_P(Desktops, KdeProxy,
                         ::testing::Values(KdeCase{"KDE", "kwriteconfig6", true}, KdeCase{"KDE", "kwriteconfig5", true},
                                           KdeCase{"ubuntu:GNOME", "kwriteconfig6", false}));

TEST_F(BackendTest, CrashCleanupRestoresKdeToo)
{
    const QString calls = scratch() + QStringLiteral("/kde-calls");
    installCommand(QStringLiteral("kwriteconfig6"), "echo \"$*\" >> '" + calls.toUtf8() + "'\n");
    env().set("XDG_CURRENT_DESKTOP", QStringLiteral("KDE"));
    ASSERT_TRUE(makePrivateDirectory(runDir()));
    writeFileAtomically(runDir() + QStringLiteral("/proxy.flag"), "1");
    DesktopBackend backend;
    QCoro::waitFor(backend.device());
    EXPECT_EQ(readAll(calls), "--file kioslaverc --group Proxy Settings --key ProxyType 0\n");
}

// ---- TUN mode and elevation ----

struct ElevationCase {
    const char *name;
    QByteArray userId;        // what `id -u` prints
    QByteArray pkexecScript;  // after recording its arguments
    bool connects;
    bool usesPkexec;
};

const ElevationCase kElevationCases[] = {
    {"AsUserThroughTheHelper", "1000", "echo $$ >> \"$PKEXEC_PIDS\"\nexec \"$@\"\n", true, true},
    {"AsAdministratorDirectly", "0", "exec \"$@\"\n", true, false},
    {"PkexecRefused", "1000", "exit 126\n", false, true},
    {"PkexecEndsWithoutRunningTheHelper", "1000", "echo 'not the helper'\n", false, true},
};

class Elevation : public BackendTest, public ::testing::WithParamInterface<ElevationCase> {};

TEST_P(Elevation, TunModeRunsTheCoreAsAdministrator)
{
    const ElevationCase &row = GetParam();
    // Quotes and blanks in every path handed over; no shell sees them.
    const QString coreHome = scratch() + QStringLiteral("/it's core");
    ASSERT_TRUE(placeFakeCoreScript(coreHome));
    env().set("ZEVI_CORE_DIR", coreHome);
    const QString runHome = scratch() + QStringLiteral("/o'run dir");
    const QString calls = scratch() + QStringLiteral("/pkexec-calls");
    const QString pids = scratch() + QStringLiteral("/pkexec-pids");
    env().set("PKEXEC_PIDS", pids);
    installCommand(QStringLiteral("id"), "[ \"$1\" = -u ] && echo " + row.userId + "\n");
    installCommand(QStringLiteral("pkexec"), "for a in \"$@\"; do printf '<%s>' \"$a\"; done >> '" + calls.toUtf8()
                                                 + "'\necho >> '" + calls.toUtf8() + "'\n" + row.pkexecScript);

    DesktopBackendOptions options = quietStats();
    options.runDir = runHome;
    options.coreHelper = QStringLiteral(ZEVI_CORE_HELPER);
    DesktopBackend backend(options);
    StatusRecorder recorder(backend);
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort());
    profile.mode = QStringLiteral("tun");
    profile.systemProxy = true;  // has no effect in TUN mode
    run(backend.start(profile));

    if (!row.connects) {
        EXPECT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::error}));
        EXPECT_EQ(recorder.all().back().error, QStringLiteral("Не удалось получить права администратора"));
        EXPECT_TRUE(corePids().empty());
        return;
    }
    ASSERT_EQ(recorder.states(), (States{VpnState::connecting, VpnState::connected}));
    ASSERT_EQ(corePids().size(), 1u);
    const qint64 pid = corePids()[0];
    EXPECT_FALSE(QFile::exists(runHome + QStringLiteral("/proxy.flag")));
    // The core ran our configuration with our asset directory, and its output reached the log.
    const QByteArray events = readAll(coreEvents());
    EXPECT_TRUE(events.contains("argv run -c " + runHome.toUtf8() + "/config.json\n")) << events.toStdString();
    EXPECT_TRUE(events.contains("asset " + coreHome.toUtf8() + '\n'));
    EXPECT_TRUE(waitUntil([&] { return backend.logs().contains(QStringLiteral("Xray 25.1.30")); }, 3000));
    if (row.usesPkexec) {
        // Only the helper runs elevated, with the paths fixed for its life.
        const QByteArray expected = "<" ZEVI_CORE_HELPER "><" + coreHome.toUtf8() + "/xray><" + coreHome.toUtf8() + "><"
                                    + runHome.toUtf8() + ">";
        EXPECT_EQ(readAll(calls), expected + '\n');
    } else {
        EXPECT_TRUE(readAll(calls).isEmpty());
    }

    run(backend.stop());
    EXPECT_EQ(recorder.all().back(), VpnStatus::idle());
    EXPECT_FALSE(processAlive(pid));
    // Stopping asked for no password, and the helper is gone with its core.
    EXPECT_EQ(readAll(calls).count('\n'), row.usesPkexec ? 1 : 0);
    for (const QByteArray &helper : readAll(pids).split('\n')) {
        if (!helper.isEmpty())
            EXPECT_FALSE(processAlive(helper.toLongLong()));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, Elevation, ::testing::ValuesIn(kElevationCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- clean-up after a crash ----

// A stand-in core started the way the backend starts one, as a crashed run would have left it.
struct LeftoverCore {
    explicit LeftoverCore(const QString &configPath)
    {
        writeFileAtomically(configPath, "{}");
        process.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), configPath});
        process.waitForStarted(5000);
    }
    GuardedProcess process;
};

class CrashCleanup : public BackendTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CrashCleanup, KillsLeftoverCoresAndRestoresTheProxyOnlyWhenFlagged)
{
    const bool flagged = GetParam();
    const QString dir = runDir();
    ASSERT_TRUE(makePrivateDirectory(dir));
    LeftoverCore core(dir + QStringLiteral("/config.json"));
    LeftoverCore probe(dir + QStringLiteral("/ping-40404.json"));
    writeFileAtomically(dir + QStringLiteral("/core.pid"), QByteArray::number(core.process.processId()));
    writeFileAtomically(dir + QStringLiteral("/ping-40404.pid"), QByteArray::number(probe.process.processId()) + '\n');
    writeFileAtomically(dir + QStringLiteral("/ping-50505.json"), "{}");
    if (flagged)
        writeFileAtomically(dir + QStringLiteral("/proxy.flag"), "1");
    setDesktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("manual"));
    ASSERT_TRUE(waitUntil([&] { return corePids().size() == 2; }, 3000));

    DesktopBackend backend;
    QCoro::waitFor(backend.device());

    EXPECT_TRUE(waitUntil([&] { return core.process.state() == QProcess::NotRunning; }, 3000));
    EXPECT_TRUE(waitUntil([&] { return probe.process.state() == QProcess::NotRunning; }, 3000));
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("ping-*")}, QDir::Files), QStringList());
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/core.pid")));
    EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/proxy.flag")));
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")),
              flagged ? QStringLiteral("'none'") : QStringLiteral("'manual'"));
}

TEST_F(BackendTest, ASecondProcessNeitherCleansUpNorStartsASecondCore)
{
    DesktopBackend window(quietStats());
    QCoro::waitFor(window.device());
    run(window.start(profileFor(QStringLiteral("window"), freeLoopbackPort())));
    ASSERT_EQ(window.lastStatus().state, VpnState::connected);

    DesktopBackend terminal(quietStats());
    QCoro::waitFor(terminal.device());
    EXPECT_EQ(window.lastStatus().state, VpnState::connected);
    EXPECT_EQ(corePids().size(), 1u);
    run(terminal.start(profileFor(QStringLiteral("terminal"), freeLoopbackPort())));
    EXPECT_EQ(terminal.lastStatus(), VpnStatus::failed(QStringLiteral("zevi уже подключён в другом окне или терминале")));
    EXPECT_EQ(window.lastStatus().state, VpnState::connected);

    run(window.stop());
    run(terminal.start(profileFor(QStringLiteral("terminal"), freeLoopbackPort())));
    EXPECT_EQ(terminal.lastStatus().state, VpnState::connected);
    run(terminal.stop());
}

INSTANTIATE_TEST_SUITE_P(ProxyFlag, CrashCleanup, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Flagged" : "NotFlagged"; });

TEST_F(BackendTest, CrashCleanupIgnoresGarbageAndPidsThatAreNotOurCore)
{
    const QString dir = runDir();
    ASSERT_TRUE(makePrivateDirectory(dir));
    GuardedProcess stranger;
    stranger.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(stranger.waitForStarted(5000));

    const QByteArray contents[] = {"not a number", "12ab", QByteArray::number(stranger.processId())};
    for (const QByteArray &content : contents) {
        writeFileAtomically(dir + QStringLiteral("/core.pid"), content);
        writeFileAtomically(dir + QStringLiteral("/ping-1.pid"), content);
        DesktopBackend backend;
        QCoro::waitFor(backend.device());
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/core.pid"))) << content.toStdString();
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/ping-1.pid"))) << content.toStdString();
    }
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(stranger.state(), QProcess::Running);  // a reused pid is not ours to end
}

TEST_F(BackendTest, AfterTheProgramIsKilledTheNextStartEndsItsCoreAndResetsTheProxy)
{
    GuardedProcess client;
    client.start(QStringLiteral(ZEVI_CONNECT_AND_WAIT),
                 {QString::number(freeLoopbackPort()), QString::number(freeLoopbackPort())});
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] { return (said += client.readAllStandardOutput()).contains('\n'); }, 10000));
    ASSERT_EQ(said, "connected\n");
    ASSERT_EQ(corePids().size(), 1u);
    const qint64 core = corePids()[0];
    PidGuard coreGuard{pid_t(core)};  // should the clean-up fail, the test still leaves nothing behind
    ASSERT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'manual'"));

    ::kill(pid_t(client.processId()), SIGKILL);
    ASSERT_TRUE(client.waitForFinished(5000));
    ASSERT_TRUE(processAlive(core));  // orphaned, still serving

    DesktopBackend backend;
    QCoro::waitFor(backend.device());
    EXPECT_TRUE(waitUntil([&] { return !processAlive(core); }, 3000));
    EXPECT_EQ(desktopSetting(QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/core.pid")));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
}

}  // namespace
}  // namespace zevi
