#pragma once
// What every backend test stands on: a private home, the stand-in core as $ZEVI_CORE_DIR/xray
// recording its events, a bin directory first on PATH for stand-in commands, gsettings writing
// to a key file in the private home, and a check at the end that no core is left running.

#include "core/vpn/desktop_backend.h"
#include "platform/app_paths.h"
#include "support/fake_core_path.h"
#include "support/loopback_net.h"
#include "support/temporary_home.h"
#include "support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <optional>
#include <vector>

// Readable failure messages; gtest would print the bytes.
inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace zevi {

inline void PrintTo(const VpnStatus &status, std::ostream *out)
{
    *out << toString(status.state).toStdString() << " server=\"" << status.server.toStdString() << '"';
    if (status.error)
        *out << " error=\"" << status.error->toStdString() << '"';
    *out << " since=" << status.since << " up=" << status.upTotal << '/' << status.upSpeed << " down=" << status.downTotal
         << '/' << status.downSpeed;
}

inline void PrintTo(VpnState state, std::ostream *out)
{
    *out << toString(state).toStdString();
}

}  // namespace zevi

namespace zevi::test {

// Sets environment variables for the life of the object, then puts the old values back.
class EnvironmentScope {
public:
    EnvironmentScope() = default;
    EnvironmentScope(const EnvironmentScope &) = delete;
    EnvironmentScope &operator=(const EnvironmentScope &) = delete;
    ~EnvironmentScope()
    {
        for (const auto &[name, saved] : m_saved) {
            if (saved)
                qputenv(name.constData(), *saved);
            else
                qunsetenv(name.constData());
        }
    }

    void set(const char *name, const QString &value)
    {
        remember(name);
        qputenv(name, value.toUtf8());
    }
    void unset(const char *name)
    {
        remember(name);
        qunsetenv(name);
    }

private:
    void remember(const char *name)
    {
        if (!m_saved.count(name))
            m_saved[name] = qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt;
    }

    std::map<QByteArray, std::optional<QByteArray>> m_saved;
};

// Alive and not merely a zombie nobody has reaped yet.
inline bool processAlive(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const qsizetype close = text.lastIndexOf(')');
    return close < 0 || text.mid(close + 2, 1) != "Z";
}

inline QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline void writeText(const QString &path, const QByteArray &text)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

// A configuration the stand-in core can run: an HTTP inbound and a direct "proxy" outbound.
inline VpnProfile profileFor(const QString &server, quint16 httpPort, quint16 socksPort = 0)
{
    VpnProfile profile;
    profile.config = QStringLiteral(R"({"log":{"loglevel":"warning"},)"
                                    R"("inbounds":[{"tag":"http","listen":"127.0.0.1","port":%1,"protocol":"http"}],)"
                                    R"("outbounds":[{"tag":"proxy","protocol":"freedom"},{"tag":"direct","protocol":"freedom"}]})")
                         .arg(httpPort);
    profile.serverName = server;
    profile.serverId = server + QStringLiteral("|id");
    profile.mode = QStringLiteral("proxy");
    profile.httpPort = httpPort;
    profile.socksPort = socksPort ? socksPort : freeLoopbackPort();
    return profile;
}

// Every status the backend published since the recorder was attached.
class StatusRecorder {
public:
    explicit StatusRecorder(DesktopBackend &backend)
    {
        m_connection = QObject::connect(&backend, &DesktopBackend::statusChanged,
                                        [this](const VpnStatus &status) { m_statuses.push_back(status); });
    }
    ~StatusRecorder() { QObject::disconnect(m_connection); }

    const std::vector<VpnStatus> &all() const { return m_statuses; }
    // The states in order, repeated "connected" statistics collapsed into one.
    std::vector<VpnState> states(size_t from = 0) const
    {
        std::vector<VpnState> out;
        for (size_t i = from; i < m_statuses.size(); ++i) {
            const VpnState state = m_statuses[i].state;
            if (out.empty() || !(state == VpnState::connected && out.back() == VpnState::connected))
                out.push_back(state);
        }
        return out;
    }
    bool waitFor(VpnState state, int timeoutMs = 8000, size_t from = 0) const
    {
        return waitUntil([&] {
            for (size_t i = from; i < m_statuses.size(); ++i) {
                if (m_statuses[i].state == state)
                    return true;
            }
            return false;
        }, timeoutMs);
    }

private:
    std::vector<VpnStatus> m_statuses;
    QMetaObject::Connection m_connection;
};

class BackendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_scratch.isValid());
        ASSERT_TRUE(placeFakeCore(coreDir()));
        ASSERT_TRUE(QDir().mkpath(binDir()));
        m_env.set("ZEVI_CORE_DIR", coreDir());
        m_env.set("FAKE_CORE_LOG", coreEvents());
        m_env.set("GSETTINGS_BACKEND", QStringLiteral("keyfile"));
        m_env.set("PATH", binDir() + u':' + qEnvironmentVariable("PATH"));
        for (const char *name : {"FAKE_CORE_FAIL", "FAKE_CORE_FAIL_STREAM", "FAKE_CORE_EXIT_CODE", "FAKE_CORE_EXIT_AFTER_MS",
                                 "FAKE_CORE_DELAY_MS", "FAKE_CORE_NO_METRICS", "FAKE_CORE_IGNORE_TERM",
                                 "FAKE_CORE_VERSION", "FAKE_CORE_METRICS_FILE"})
            m_env.unset(name);
    }

    void TearDown() override
    {
        for (const qint64 pid : corePids())
            EXPECT_TRUE(waitUntil([&] { return !processAlive(pid); }, 5000)) << "core " << pid << " left running";
    }

    QString scratch() const { return m_scratch.path(); }
    QString coreDir() const { return m_scratch.filePath(QStringLiteral("core")); }
    QString binDir() const { return m_scratch.filePath(QStringLiteral("bin")); }
    QString coreEvents() const { return m_scratch.filePath(QStringLiteral("core-events.log")); }
    QString homePath() const { return m_home.path(); }
    EnvironmentScope &env() { return m_env; }

    // Process numbers of every stand-in core started so far, oldest first.
    std::vector<qint64> corePids() const
    {
        std::vector<qint64> pids;
        for (const QByteArray &line : readAll(coreEvents()).split('\n')) {
            if (line.startsWith("pid "))
                pids.push_back(line.mid(4).toLongLong());
        }
        return pids;
    }

    // A shell script on PATH standing in for a desktop command.
    void installCommand(const QString &name, const QByteArray &script)
    {
        const QString path = binDir() + u'/' + name;
        writeText(path, "#!/bin/sh\n" + script);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // A key of the desktop's proxy settings, as the real gsettings reads it from our key file.
    static QString desktopSetting(const QString &schema, const QString &key)
    {
        QProcess gsettings;
        gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("get"), schema, key});
        gsettings.waitForFinished(10000);
        return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
    }
    static void setDesktopSetting(const QString &schema, const QString &key, const QString &value)
    {
        QProcess gsettings;
        gsettings.start(QStringLiteral("gsettings"), {QStringLiteral("set"), schema, key, value});
        ASSERT_TRUE(gsettings.waitForFinished(10000));
        ASSERT_EQ(gsettings.exitCode(), 0);
    }
    QString keyFile() const { return m_home.configHome() + QStringLiteral("/glib-2.0/settings/keyfile"); }

private:
    TemporaryHome m_home;
    QTemporaryDir m_scratch;
    EnvironmentScope m_env;
};

}  // namespace zevi::test
