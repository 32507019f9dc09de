// A connection's life never leaves the desktop broken: stops at any moment end with no core of
// ours running and the desktop proxy as it was; the user's own proxy settings come back after a
// disconnect, a core crash or a killed program; the crash clean-up goes by ownership; VPN mode
// asks for the password once per connection and leaves no root process behind.

#include "backend_fixture.h"

#include "platform/atomic_file.h"
#include "support/process_guard.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <csignal>

namespace zevi {
namespace {

using test::BackendTest;
using test::freeLoopbackPort;
using test::GuardedProcess;
using test::PidGuard;
using test::processAlive;
using test::profileFor;
using test::readAll;
using test::StatusRecorder;

// Waits for a task and drops its result, which keeps the start and stop calls short.
void run(QCoro::Task<> task)
{
    QCoro::waitFor(std::move(task));
}

// An hour between polls keeps stats polling from running during these tests. The helper path is
// fixed to the build's helper.
DesktopBackendOptions quietStats()
{
    DesktopBackendOptions options;
    options.statsInterval = std::chrono::hours(1);
    options.coreHelper = QStringLiteral(ZEVI_CORE_HELPER);
    return options;
}

const QString kProxy = QStringLiteral("org.gnome.system.proxy");
const QString kHttp = QStringLiteral("org.gnome.system.proxy.http");
const QString kHttps = QStringLiteral("org.gnome.system.proxy.https");
const QString kSocks = QStringLiteral("org.gnome.system.proxy.socks");

// A user's proxy settings, as gsettings prints them.
using Settings = std::vector<std::tuple<QString, QString, QString>>;

// The host is empty but the port is 8080, so a restore must bring back values even where they seem
// unused.
const Settings kPac{{kProxy, QStringLiteral("mode"), QStringLiteral("'auto'")},
                    {kProxy, QStringLiteral("autoconfig-url"), QStringLiteral("'http://wpad.corp.example/proxy.pac'")},
                    {kHttp, QStringLiteral("host"), QStringLiteral("''")},
                    {kHttp, QStringLiteral("port"), QStringLiteral("8080")},
                    {kHttps, QStringLiteral("host"), QStringLiteral("''")},
                    {kHttps, QStringLiteral("port"), QStringLiteral("0")},
                    {kSocks, QStringLiteral("host"), QStringLiteral("''")},
                    {kSocks, QStringLiteral("port"), QStringLiteral("0")}};
const Settings kManual{{kProxy, QStringLiteral("mode"), QStringLiteral("'manual'")},
                       {kProxy, QStringLiteral("autoconfig-url"), QStringLiteral("''")},
                       {kHttp, QStringLiteral("host"), QStringLiteral("'proxy.corp.example'")},
                       {kHttp, QStringLiteral("port"), QStringLiteral("3128")},
                       {kHttps, QStringLiteral("host"), QStringLiteral("'proxy.corp.example'")},
                       {kHttps, QStringLiteral("port"), QStringLiteral("3129")},
                       {kSocks, QStringLiteral("host"), QStringLiteral("'socks.corp.example'")},
                       {kSocks, QStringLiteral("port"), QStringLiteral("1080")}};

class Lifecycle : public BackendTest {
protected:
    void applySettings(const Settings &settings)
    {
        for (const auto &[schema, key, value] : settings)
            setDesktopSetting(schema, key, value);
    }
    // Reads the same keys in the same order as like, so == compares each value one for one.
    Settings currentSettings(const Settings &like) const
    {
        Settings now;
        for (const auto &[schema, key, value] : like)
            now.emplace_back(schema, key, desktopSetting(schema, key));
        return now;
    }

    // VPN mode as an ordinary user: `id` says 1000, pkexec notes each call in the event log
    // (and its pid, which the helper keeps) and then runs the helper as this same user.
    void standInElevation(const QByteArray &beforeRunning = {})
    {
        ASSERT_TRUE(placeFakeCoreScript(coreDir()));  // the helper hands the core a fixed environment
        installCommand(QStringLiteral("id"), "[ \"$1\" = -u ] && echo 1000\n");
        // beforeRunning goes between the log line and the exec, so it delays or shapes the helper
        // without changing the logged pid.
        installCommand(QStringLiteral("pkexec"), "echo \"pkexec $$\" >> \"$FAKE_CORE_LOG\"\n" + beforeRunning + "exec \"$@\"\n");
    }
    std::vector<qint64> helperPids() const
    {
        std::vector<qint64> pids;
        // Each "pkexec <pid>" line is one elevation; mid(7) skips the "pkexec " prefix.
        for (const QByteArray &line : readAll(coreEvents()).split('\n')) {
            if (line.startsWith("pkexec "))
                pids.push_back(line.mid(7).toLongLong());
        }
        return pids;
    }
    qsizetype eventCount() const { return readAll(coreEvents()).count('\n'); }

    // Waits up to 3 s for every core and helper the log has ever named to be gone.
    bool nothingOfOursRuns() const
    {
        return waitUntil([&] {
            for (const qint64 pid : corePids()) {
                if (processAlive(pid))
                    return false;
            }
            for (const qint64 pid : helperPids()) {
                if (processAlive(pid))
                    return false;
            }
            return true;
        }, 3000);
    }

    VpnProfile tunProfile(const QString &server) const
    {
        VpnProfile profile = profileFor(server, freeLoopbackPort());
        profile.mode = QStringLiteral("tun");
        return profile;
    }
};

// ---- stops at any moment ----

struct StopCase {
    const char *name;
    bool tun;
};

class StopAtAnyMoment : public Lifecycle, public ::testing::WithParamInterface<StopCase> {};

// Every line of the event log is one step of a connection: the pkexec call, the core's start,
// its listeners, each gsettings read and change. A stop is injected after each of them in turn.
TEST_P(StopAtAnyMoment, LeavesNoCoreAndTheDesktopProxyAsItWas)
{
    const bool tun = GetParam().tun;
    applySettings(kPac);
    const QString gsettings = QStandardPaths::findExecutable(QStringLiteral("gsettings"));
    ASSERT_FALSE(gsettings.isEmpty());
    // The wrapper logs "gsettings <verb> <key>" from arguments one and three, then runs the real
    // gsettings, so each read and change becomes one event.
    installCommand(QStringLiteral("gsettings"),
                   "echo \"gsettings $1 $3\" >> \"$FAKE_CORE_LOG\"\nexec '" + gsettings.toUtf8() + "' \"$@\"\n");
    env().set("FAKE_CORE_DELAY_MS", QStringLiteral("150"));  // readiness is awaited for a while
    // The password dialog takes a moment, and a stop does not end it early.
    standInElevation("trap '' TERM\nsleep 0.2\n");
    const quint16 httpPort = freeLoopbackPort();
    const auto profile = [&] {
        VpnProfile p = tun ? tunProfile(QStringLiteral("s")) : profileFor(QStringLiteral("s"), httpPort);
        p.systemProxy = true;
        return p;
    };

    // A first full connect and stop counts the events a whole connection produces.
    qsizetype steps = 0;
    {
        DesktopBackend backend(quietStats());
        const qsizetype before = eventCount();
        run(backend.start(profile()));
        ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
        steps = eventCount() - before;
        run(backend.stop());
    }
    // The lower bounds make sure the log really records the steps, so the loop below has stops to
    // inject.
    ASSERT_GE(steps, tun ? 4 : 15);

    // Step 0 stops before anything happens and the last step stops a fully connected backend, so
    // both ends are covered.
    for (qsizetype step = 0; step <= steps; ++step) {
        SCOPED_TRACE("stop after step " + std::to_string(step));
        DesktopBackend backend(quietStats());
        StatusRecorder recorder(backend);
        const qsizetype before = eventCount();
        // The start is left running and not awaited, so the stop lands in the middle of it.
        QCoro::Task<> starting = backend.start(profile());
        // The result is ignored: if fewer events come, the stop is made anyway at that point.
        waitUntil([&] { return eventCount() - before >= step; }, 5000);
        run(backend.stop());
        // The start must also finish once the stop is done, and stopping must not hang waiting for
        // it.
        run(std::move(starting));

        EXPECT_EQ(recorder.all().back(), VpnStatus::idle());
        EXPECT_TRUE(nothingOfOursRuns());
        EXPECT_EQ(currentSettings(kPac), kPac);
        EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
        EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/core.pid")));
        // The first failing step ends the loop, so one fault does not report every later step.
        if (HasFailure())
            return;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, StopAtAnyMoment, ::testing::Values(StopCase{"Proxy", false}, StopCase{"Vpn", true}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- the user's own proxy settings ----

enum class Ending { disconnect, coreCrash, programKilled };

struct RestoreCase {
    const char *name;
    const Settings *before;
    Ending ending;
};

class UsersProxyComesBack : public Lifecycle, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(UsersProxyComesBack, AfterEveryWayAConnectionEnds)
{
    const RestoreCase &row = GetParam();
    applySettings(*row.before);
    const quint16 httpPort = freeLoopbackPort();
    const quint16 socksPort = freeLoopbackPort();

    // A separate program connects and waits, and is then killed outright. Only a later backend can
    // restore the settings.
    if (row.ending == Ending::programKilled) {
        GuardedProcess client;
        client.start(QStringLiteral(ZEVI_CONNECT_AND_WAIT), {QString::number(httpPort), QString::number(socksPort)});
        QByteArray said;
        // Output is gathered until the first newline, which must be the whole "connected" line.
        ASSERT_TRUE(waitUntil([&] { return (said += client.readAllStandardOutput()).contains('\n'); }, 10000));
        ASSERT_EQ(said, "connected\n");
        PidGuard core{pid_t(corePids().at(0))};
        ASSERT_EQ(desktopSetting(kHttp, QStringLiteral("port")), QString::number(httpPort));
        ::kill(pid_t(client.processId()), SIGKILL);
        ASSERT_TRUE(client.waitForFinished(5000));

        // Awaiting device() on a new backend is the point by which the test expects the leftover
        // settings restored and the core ended.
        DesktopBackend next(quietStats());
        QCoro::waitFor(next.device());
    } else {
        DesktopBackend backend(quietStats());
        StatusRecorder recorder(backend);
        VpnProfile profile = profileFor(QStringLiteral("s"), httpPort, socksPort);
        profile.systemProxy = true;
        run(backend.start(profile));
        ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
        ASSERT_EQ(desktopSetting(kHttp, QStringLiteral("host")), QStringLiteral("'127.0.0.1'"));
        if (row.ending == Ending::disconnect) {
            run(backend.stop());
        } else {
            ::kill(pid_t(corePids().at(0)), SIGKILL);
            ASSERT_TRUE(recorder.waitFor(VpnState::error));
            // The restore runs on its own after the error; wait until the marker is gone.
            ASSERT_TRUE(waitUntil([&] { return !QFile::exists(runDir() + QStringLiteral("/proxy.flag")); }, 5000));
        }
    }
    EXPECT_EQ(currentSettings(*row.before), *row.before);
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
    EXPECT_TRUE(nothingOfOursRuns());
}

INSTANTIATE_TEST_SUITE_P(
    Endings, UsersProxyComesBack,
    ::testing::Values(RestoreCase{"PacOnDisconnect", &kPac, Ending::disconnect},
                      RestoreCase{"ManualOnDisconnect", &kManual, Ending::disconnect},
                      RestoreCase{"PacOnCoreCrash", &kPac, Ending::coreCrash},
                      RestoreCase{"ManualOnCoreCrash", &kManual, Ending::coreCrash},
                      RestoreCase{"PacAfterTheProgramWasKilled", &kPac, Ending::programKilled},
                      RestoreCase{"ManualAfterTheProgramWasKilled", &kManual, Ending::programKilled}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Lifecycle, AModeTheUserChoseWhileConnectedIsLeftAlone)
{
    applySettings(kPac);
    DesktopBackend backend(quietStats());
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    ASSERT_EQ(desktopSetting(kProxy, QStringLiteral("mode")), QStringLiteral("'manual'"));
    // Plays the user switching the mode themselves while connected; stop must not put back the old
    // 'auto'.
    setDesktopSetting(kProxy, QStringLiteral("mode"), QStringLiteral("none"));
    run(backend.stop());
    EXPECT_EQ(desktopSetting(kProxy, QStringLiteral("mode")), QStringLiteral("'none'"));
    EXPECT_FALSE(QFile::exists(runDir() + QStringLiteral("/proxy.flag")));
}

TEST_F(Lifecycle, KdeKeysComeBackAsTheyWere)
{
    // kioslaverc as one file per key; reading a missing key prints nothing, as kreadconfig does.
    const QString store = scratch() + QStringLiteral("/kioslaverc");
    ASSERT_TRUE(QDir().mkpath(store));
    // The fake writer takes the key as argument six, and argument seven is either the value or
    // --delete. The reader prints a key file and exits 0 even when it is missing.
    installCommand(QStringLiteral("kwriteconfig6"),
                   "cd '" + store.toUtf8() + "'\nif [ \"$7\" = --delete ]; then rm -f \"$6\"; else printf %s \"$7\" > \"$6\"; fi\n");
    installCommand(QStringLiteral("kreadconfig6"), "cat '" + store.toUtf8() + "'/\"$6\" 2>/dev/null\nexit 0\n");
    test::writeText(store + QStringLiteral("/ProxyType"), "2");
    test::writeText(store + QStringLiteral("/httpProxy"), "http://proxy.corp.example 3128");
    // Marks the desktop as KDE so the KDE path is used instead of gsettings.
    env().set("XDG_CURRENT_DESKTOP", QStringLiteral("KDE"));

    DesktopBackend backend(quietStats());
    VpnProfile profile = profileFor(QStringLiteral("s"), freeLoopbackPort(), freeLoopbackPort());
    profile.systemProxy = true;
    run(backend.start(profile));
    // While connected the type is 1 and a socks key exists, which shows the keys were really
    // changed.
    ASSERT_EQ(readAll(store + QStringLiteral("/ProxyType")), "1");
    ASSERT_TRUE(QFile::exists(store + QStringLiteral("/socksProxy")));
    run(backend.stop());

    EXPECT_EQ(readAll(store + QStringLiteral("/ProxyType")), "2");
    EXPECT_EQ(readAll(store + QStringLiteral("/httpProxy")), "http://proxy.corp.example 3128");
    // Keys that did not exist before are deleted, not left empty.
    EXPECT_FALSE(QFile::exists(store + QStringLiteral("/httpsProxy")));
    EXPECT_FALSE(QFile::exists(store + QStringLiteral("/socksProxy")));
}

// ---- the crash clean-up goes by ownership ----

enum class Owner { gone, alive, reusedPid, unnamed };

struct OwnerCase {
    const char *name;
    Owner owner;
    bool undone;
};

class CleanupByOwner : public Lifecycle, public ::testing::WithParamInterface<OwnerCase> {};

TEST_P(CleanupByOwner, UndoesWhatAGoneOwnerLeftEvenWithAnotherZeviAlive)
{
    const OwnerCase &row = GetParam();
    const QString dir = runDir();
    ASSERT_TRUE(makePrivateDirectory(dir));
    // Another zevi process is alive: it shares the run directory.
    DesktopBackend other(quietStats());
    QCoro::waitFor(other.device());

    GuardedProcess owner;
    owner.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(owner.waitForStarted(5000));
    const qint64 ownerPid = owner.processId();
    // The owner is recorded by pid and start time, so a reused pid can be told apart from the same
    // process.
    std::optional<ProcessOwner> recorded = ProcessOwner{ownerPid, ProcessOwner::startTimeOf(ownerPid).value()};
    if (row.owner == Owner::gone) {
        owner.kill();
        ASSERT_TRUE(owner.waitForFinished(5000));
    } else if (row.owner == Owner::reusedPid) {
        // A start time one off no longer matches the live process behind that pid.
        recorded->started += 1;  // the pid now belongs to a later process
    } else if (row.owner == Owner::unnamed) {
        recorded.reset();  // a marker of an older version
    }

    const QString configPath = dir + QStringLiteral("/config.json");
    writeFileAtomically(configPath, "{}");
    GuardedProcess core;
    // A stray fake core standing in for one a crashed owner left running.
    core.start(fakeCorePath(), {QStringLiteral("run"), QStringLiteral("-c"), configPath});
    ASSERT_TRUE(core.waitForStarted(5000));
    writeFileAtomically(dir + QStringLiteral("/core.pid"), recorded ? pidMarker(core.processId(), *recorded)
                                                                     : QByteArray::number(core.processId()));
    ProxyMarker marker;
    marker.owner = recorded;
    marker.gnome.insert(QStringLiteral("org.gnome.system.proxy mode"), QStringLiteral("'auto'"));
    // The marker holds the saved mode 'auto', or just "1" in the older form without an owner.
    writeFileAtomically(dir + QStringLiteral("/proxy.flag"), recorded ? marker.toBytes() : QByteArray("1"));
    // The current 'manual' mode is what a connection leaves behind, so 'auto' afterwards means the
    // marker was undone.
    setDesktopSetting(kProxy, QStringLiteral("mode"), QStringLiteral("manual"));

    DesktopBackend backend(quietStats());
    QCoro::waitFor(backend.device());

    // Undone means the mode is back to 'auto', both files are gone and the core ends. Otherwise
    // everything stays as it was.
    const QString expectedMode = !row.undone ? QStringLiteral("'manual'") : QStringLiteral("'auto'");
    EXPECT_EQ(desktopSetting(kProxy, QStringLiteral("mode")), expectedMode);
    EXPECT_EQ(QFile::exists(dir + QStringLiteral("/proxy.flag")), !row.undone);
    EXPECT_EQ(QFile::exists(dir + QStringLiteral("/core.pid")), !row.undone);
    if (row.undone)
        EXPECT_TRUE(waitUntil([&] { return core.state() == QProcess::NotRunning; }, 3000));
    else
        EXPECT_FALSE(waitUntil([&] { return core.state() == QProcess::NotRunning; }, 300));
}

// A gone owner and a reused pid count as gone. A live owner, or an ownerless marker while another
// zevi runs, is left alone.
INSTANTIATE_TEST_SUITE_P(Owners, CleanupByOwner,
                         ::testing::Values(OwnerCase{"Gone", Owner::gone, true}, OwnerCase{"Alive", Owner::alive, false},
                                           OwnerCase{"PidReused", Owner::reusedPid, true},
                                           OwnerCase{"OlderMarkerWhileNotAlone", Owner::unnamed, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- VPN mode through the helper ----

TEST_F(Lifecycle, OnePasswordPerVpnConnectionAndNoneToSwitchOrDisconnect)
{
    standInElevation();
    DesktopBackend backend(quietStats());
    // The ASSERT inside the lambda only leaves the lambda, but its failure still marks the test
    // failed.
    const auto connectTo = [&](const char *server) {
        run(backend.start(tunProfile(QString::fromLatin1(server))));
        ASSERT_EQ(backend.lastStatus().state, VpnState::connected) << server;
    };
    connectTo("first");
    EXPECT_EQ(helperPids().size(), 1u);
    connectTo("second");  // a server switch or a settings change
    connectTo("third");
    EXPECT_EQ(helperPids().size(), 1u);
    // Each switch starts a new core under the same helper, and the cores it replaced must have
    // ended.
    ASSERT_EQ(corePids().size(), 3u);
    EXPECT_FALSE(processAlive(corePids()[0]));
    EXPECT_FALSE(processAlive(corePids()[1]));
    run(backend.stop());
    // Stopping does not start another pkexec call.
    EXPECT_EQ(helperPids().size(), 1u);
    EXPECT_TRUE(nothingOfOursRuns());

    connectTo("again");
    // After a stop the helper is gone, so the next VPN connection asks for the password again.
    EXPECT_EQ(helperPids().size(), 2u);
    run(backend.stop());
    EXPECT_TRUE(nothingOfOursRuns());
}

TEST_F(Lifecycle, AKilledVpnCoreIsAnErrorWithinTwoSeconds)
{
    standInElevation();
    DesktopBackend backend(quietStats());
    StatusRecorder recorder(backend);
    run(backend.start(tunProfile(QStringLiteral("s"))));
    ASSERT_EQ(backend.lastStatus().state, VpnState::connected);
    ASSERT_EQ(corePids().size(), 1u);

    // Only statuses after the kill are searched, so no earlier status can satisfy the wait.
    const size_t mark = recorder.all().size();
    ::kill(pid_t(corePids()[0]), SIGKILL);
    ASSERT_TRUE(recorder.waitFor(VpnState::error, 2000, mark));
    // The status carries the short message, while the log line adds the exit code -1.
    EXPECT_EQ(recorder.all().back(), VpnStatus::failed(QStringLiteral("Ядро завершилось")));
    EXPECT_TRUE(backend.logs().contains(QStringLiteral("Ядро завершилось с кодом -1")));
    EXPECT_TRUE(nothingOfOursRuns());  // the helper went with its core
}

TEST_F(Lifecycle, KillingTheProgramEndsTheHelperAndItsCore)
{
    standInElevation();
    GuardedProcess client;
    // The third argument asks the connecting program for VPN mode.
    client.start(QStringLiteral(ZEVI_CONNECT_AND_WAIT),
                 {QString::number(freeLoopbackPort()), QString::number(freeLoopbackPort()), QStringLiteral("tun")});
    QByteArray said;
    ASSERT_TRUE(waitUntil([&] { return (said += client.readAllStandardOutput()).contains('\n'); }, 10000));
    ASSERT_EQ(said, "connected\n");
    ASSERT_EQ(corePids().size(), 1u);
    ASSERT_EQ(helperPids().size(), 1u);
    // Both pids are taken from the log while the program still runs.
    PidGuard coreGuard{pid_t(corePids()[0])};
    PidGuard helperGuard{pid_t(helperPids()[0])};
    ASSERT_TRUE(processAlive(corePids()[0]));

    ::kill(pid_t(client.processId()), SIGKILL);
    ASSERT_TRUE(client.waitForFinished(5000));
    EXPECT_TRUE(nothingOfOursRuns());
}

}  // namespace
}  // namespace zevi
