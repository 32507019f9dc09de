// The privileged helper: its command parser and file checks as tables, and the executable itself
// over its pipe, run as the same user with the stand-in core.

#include "core_helper.h"

#include "support/fake_core_path.h"
#include "support/process_guard.h"
#include "support/file_helpers.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

namespace zevi {
namespace {

using helper::Command;
using test::GuardedProcess;
using test::putFile;

struct CommandCase {
    std::string line;
    Command::Kind kind;
    std::string argumentOrError;
};

TEST(CoreHelperCommands, OnlyStartWithAPathAndStopAreUnderstood)
{
    const std::string longPath = "/" + std::string(helper::kMaxLine, 'a');
    const CommandCase cases[] = {
        {"stop", Command::Kind::stop, ""},
        {"start /home/u/.local/share/zevi/run/config.json", Command::Kind::start,
         "/home/u/.local/share/zevi/run/config.json"},
        {"start relative.json", Command::Kind::start, "relative.json"},  // the path check refuses it
        {"start", Command::Kind::invalid, "unknown command"},
        {"start ", Command::Kind::invalid, "unknown command"},
        {"stop ", Command::Kind::invalid, "unknown command"},
        {"STOP", Command::Kind::invalid, "unknown command"},
        {"", Command::Kind::invalid, "unknown command"},
        {"kill 1", Command::Kind::invalid, "unknown command"},
        {"sh -c id", Command::Kind::invalid, "unknown command"},
        {"start /run/a.json\r", Command::Kind::invalid, "control character in command"},
        {std::string("start /a\0b.json", 15), Command::Kind::invalid, "control character in command"},
        {"stop\x1b[2J", Command::Kind::invalid, "control character in command"},
        {"start " + longPath, Command::Kind::invalid, "line too long"},
    };
    for (const CommandCase &c : cases) {
        const Command command = helper::parseCommand(c.line);
        EXPECT_EQ(command.kind, c.kind) << c.line;
        EXPECT_EQ(c.kind == Command::Kind::invalid ? command.error : command.argument, c.argumentOrError) << c.line;
    }
}

class CoreHelperFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        // The checks compare canonical paths: the scratch directory itself may sit behind a link.
        m_root = QDir(m_scratch.path()).canonicalPath();
        ASSERT_TRUE(QDir().mkpath(runDir()));
        ASSERT_EQ(::chmod(QFile::encodeName(runDir()).constData(), 0700), 0);
    }
    QString runDir() const { return m_root + QStringLiteral("/run"); }
    std::string path(const QString &relative) const { return (m_root + u'/' + relative).toStdString(); }

    QTemporaryDir m_scratch;
    QString m_root;
};

TEST_F(CoreHelperFiles, ConfigurationsComeOnlyFromTheUsersRunDirectory)
{
    const uid_t me = ::getuid();
    putFile(runDir() + QStringLiteral("/config.json"), "{}");
    putFile(m_root + QStringLiteral("/elsewhere.json"), "{}");
    putFile(runDir() + QStringLiteral("/config"), "{}");
    QDir().mkpath(runDir() + QStringLiteral("/sub"));
    putFile(runDir() + QStringLiteral("/sub/config.json"), "{}");
    QDir().mkpath(runDir() + QStringLiteral("/dir.json"));
    ASSERT_EQ(::symlink(path(QStringLiteral("elsewhere.json")).c_str(), path(QStringLiteral("run/link.json")).c_str()), 0);
    putFile(runDir() + QStringLiteral("/linked.json"), "{}");
    ASSERT_EQ(::link(path(QStringLiteral("run/linked.json")).c_str(), path(QStringLiteral("hard.json")).c_str()), 0);
    const std::string run = runDir().toStdString();

    struct Case {
        std::string config;
        uid_t owner;
        const char *refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {path(QStringLiteral("run/config.json")), me, nullptr},
        {path(QStringLiteral("run/config.json")), me + 1, "configuration belongs to another user"},
        {path(QStringLiteral("elsewhere.json")), me, "configuration outside the run directory"},
        {path(QStringLiteral("run/../elsewhere.json")), me, "configuration outside the run directory"},
        {path(QStringLiteral("run/sub/config.json")), me, "configuration outside the run directory"},
        {"run/config.json", me, "configuration outside the run directory"},
        {"config.json", me, "configuration outside the run directory"},
        {path(QStringLiteral("run/config")), me, "configuration name must end in .json"},
        {path(QStringLiteral("run/.json")), me, "configuration name must end in .json"},
        {path(QStringLiteral("run/a b.json")), me, "configuration name must be plain"},
        {path(QStringLiteral("run/missing.json")), me, "configuration does not exist"},
        {path(QStringLiteral("run/dir.json")), me, "configuration is not a regular file"},
        {path(QStringLiteral("run/link.json")), me, "configuration is not a regular file"},
        {path(QStringLiteral("run/linked.json")), me, "configuration has other names"},
    };
    for (const Case &c : cases) {
        const std::optional<std::string> refusal = helper::checkConfig(c.config, run, c.owner);
        EXPECT_EQ(refusal.value_or("accepted"), c.refusal ? c.refusal : "accepted") << c.config;
    }
}

TEST_F(CoreHelperFiles, TheCoreAndTheRunDirectoryMustBeSafeToTrust)
{
    const uid_t me = ::getuid();
    putFile(m_root + QStringLiteral("/core/xray"), "#!/bin/sh\n", 0755);
    putFile(m_root + QStringLiteral("/core/group-writable"), "#!/bin/sh\n", 0775);
    putFile(m_root + QStringLiteral("/core/plain"), "data", 0644);
    ASSERT_EQ(::symlink(path(QStringLiteral("core/xray")).c_str(), path(QStringLiteral("core/link")).c_str()), 0);

    struct Case {
        std::string core;
        const char *refusal;
    };
    const Case cores[] = {
        {path(QStringLiteral("core/xray")), nullptr},
        {"xray", "core must be an absolute path"},
        {"core/xray", "core must be an absolute path"},
        {path(QStringLiteral("core/../core/xray")), "core must be a canonical path without symlinks"},
        {path(QStringLiteral("core/link")), "core must be a canonical path without symlinks"},
        {path(QStringLiteral("core")), "core is not a regular file"},
        {path(QStringLiteral("core/group-writable")), "core is writable by group or others"},
        {path(QStringLiteral("core/plain")), "core is not executable"},
        {path(QStringLiteral("core/missing")), "core does not exist"},
    };
    for (const Case &c : cores) {
        helper::FileIdentity identity;
        EXPECT_EQ(helper::checkCoreExecutable(c.core, &identity).value_or("accepted"), c.refusal ? c.refusal : "accepted")
            << c.core;
    }

    QDir().mkpath(m_root + QStringLiteral("/open"));
    ASSERT_EQ(::chmod(path(QStringLiteral("open")).c_str(), 0777), 0);
    ASSERT_EQ(::symlink(runDir().toStdString().c_str(), path(QStringLiteral("run-link")).c_str()), 0);
    const struct {
        std::string dir;
        uid_t owner;
        const char *refusal;
    } dirs[] = {
        {runDir().toStdString(), me, nullptr},
        {runDir().toStdString(), me + 1, "run directory belongs to another user"},
        {path(QStringLiteral("open")), me, "run directory is writable by group or others"},
        {path(QStringLiteral("run-link")), me, "run directory must be a canonical path without symlinks"},
        {"run", me, "run directory must be an absolute path"},
    };
    for (const auto &c : dirs)
        EXPECT_EQ(helper::checkRunDirectory(c.dir, c.owner).value_or("accepted"), c.refusal ? c.refusal : "accepted") << c.dir;
}

// ---- the executable over its pipe ----

class CoreHelperProcess : public CoreHelperFiles {
protected:
    void SetUp() override
    {
        CoreHelperFiles::SetUp();
        m_events = m_root + QStringLiteral("/events.log");
        // The helper gives the core a fixed environment: the switch travels inside the script.
        qputenv("FAKE_CORE_LOG", m_events.toUtf8());
        ASSERT_TRUE(placeFakeCoreScript(m_root + QStringLiteral("/core")));
        qunsetenv("FAKE_CORE_LOG");
    }
    void TearDown() override
    {
        for (const qint64 pid : corePids())
            EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0; }, 5000)) << "core " << pid << " left running";
    }

    QString core() const { return m_root + QStringLiteral("/core/xray"); }
    void launch(const QString &corePath)
    {
        m_helper.start(QStringLiteral(ZEVI_CORE_HELPER), {corePath, m_root + QStringLiteral("/core"), runDir()});
        ASSERT_TRUE(m_helper.waitForStarted(5000));
    }
    // The next line the helper says, skipping the core's forwarded output unless asked for.
    QString said(bool output = false)
    {
        for (;;) {
            while (!m_helper.canReadLine()) {
                if (!m_helper.waitForReadyRead(5000))
                    return QStringLiteral("(nothing)");
            }
            const QString line = QString::fromUtf8(m_helper.readLine()).chopped(1);
            if (output || !line.startsWith(QStringLiteral("out ")))
                return line;
        }
    }
    void ask(const QByteArray &command) { m_helper.write(command + '\n'); }
    std::vector<qint64> corePids() const
    {
        std::vector<qint64> pids;
        QFile file(m_events);
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (line.startsWith("pid "))
                    pids.push_back(line.mid(4).toLongLong());
            }
        }
        return pids;
    }
    static bool gone(qint64 pid)
    {
        return waitUntil([&] {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
            return !stat.open(QIODevice::ReadOnly) || stat.readAll().contains(") Z ");
        }, 5000);
    }

    QString m_events;
    test::GuardedProcess m_helper;
};

TEST_F(CoreHelperProcess, RefusesARelativeCoreBeforeDoingAnything)
{
    launch(QStringLiteral("core/xray"));
    EXPECT_EQ(said(), QStringLiteral("error core must be an absolute path"));
    EXPECT_EQ(m_helper.waitForExit(5000), 2);
}

TEST_F(CoreHelperProcess, RunsRestartsAndStopsTheCoreAndRefusesEverythingElse)
{
    putFile(runDir() + QStringLiteral("/config.json"), "{\"inbounds\":[]}");
    putFile(m_root + QStringLiteral("/outside.json"), "{\"inbounds\":[]}");
    launch(core());
    ASSERT_EQ(said(), QStringLiteral("ready"));

    ask("start " + (m_root + QStringLiteral("/outside.json")).toUtf8());
    EXPECT_EQ(said(), QStringLiteral("error configuration outside the run directory"));
    ask("start /bin/sh -c id");
    EXPECT_EQ(said(), QStringLiteral("error configuration outside the run directory"));
    ask("reboot");
    EXPECT_EQ(said(), QStringLiteral("error unknown command"));
    EXPECT_TRUE(corePids().empty());

    ask("start " + runDir().toUtf8() + "/config.json");
    const QString started = said();
    ASSERT_TRUE(started.startsWith(QStringLiteral("started "))) << started.toStdString();
    // The core's output comes over the pipe.
    EXPECT_TRUE(said(true).startsWith(QStringLiteral("out Xray 25.1.30")));
    ASSERT_TRUE(waitUntil([&] { return corePids().size() == 1; }, 3000));
    EXPECT_EQ(started.mid(8).toLongLong(), corePids()[0]);

    ask("start " + runDir().toUtf8() + "/config.json");  // a restart replaces the running core
    EXPECT_TRUE(said().startsWith(QStringLiteral("started ")));
    EXPECT_TRUE(gone(corePids()[0]));
    ASSERT_TRUE(waitUntil([&] { return corePids().size() == 2; }, 3000));

    ask("stop");
    EXPECT_EQ(said(), QStringLiteral("stopped"));
    EXPECT_TRUE(gone(corePids()[1]));

    // A core that dies on its own is reported; a closed pipe ends the helper and its core.
    ask("start " + runDir().toUtf8() + "/config.json");
    ASSERT_TRUE(said().startsWith(QStringLiteral("started ")));
    ASSERT_TRUE(waitUntil([&] { return corePids().size() == 3; }, 3000));
    ::kill(pid_t(corePids()[2]), SIGKILL);
    EXPECT_EQ(said(), QStringLiteral("exited -1"));
    ask("start " + runDir().toUtf8() + "/config.json");
    ASSERT_TRUE(said().startsWith(QStringLiteral("started ")));
    ASSERT_TRUE(waitUntil([&] { return corePids().size() == 4; }, 3000));
    m_helper.closeWriteChannel();
    EXPECT_EQ(m_helper.waitForExit(6000), 0);
    EXPECT_TRUE(gone(corePids()[3]));
}

}  // namespace
}  // namespace zevi
