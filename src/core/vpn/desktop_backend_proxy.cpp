#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"

#include <stdexcept>

namespace zevi {

using namespace std::chrono_literals;
using namespace backend_detail;

namespace {

const char *const kNoAdmin = "Не удалось получить права администратора";
// pkexec waits for the user to type a password.
constexpr auto kElevationLimit = 10min;

}  // namespace

// ---- system proxy and elevation ----

QCoro::Task<> DesktopBackend::setSystemProxy(int httpPort, int socksPort)
{
    m_proxySet = true;
    // Before any setting changes: a crash in between must still lead to a restore.
    writeMarker(QStringLiteral("proxy.flag"), "1");
    const QString http = QString::number(httpPort);
    const QString socks = QString::number(socksPort);
    const QString localhost = QStringLiteral("127.0.0.1");
    const QList<QStringList> commands{
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"), QStringLiteral("manual")},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host"), localhost},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port"), http},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host"), localhost},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port"), http},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host"), localhost},
        {QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port"), socks},
    };
    for (const QStringList &arguments : commands) {
        const CommandResult result = co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
        if (!result.started)
            co_return;  // no GNOME settings here: the connection works without them
    }
}

QCoro::Task<> DesktopBackend::restoreSystemProxy()
{
    if (!m_proxySet)
        co_return;  // a proxy the user set up is not ours to touch
    m_proxySet = false;
    deleteMarker(QStringLiteral("proxy.flag"));
    const QStringList arguments{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                                QStringLiteral("none")};
    co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
}

QCoro::Task<bool> DesktopBackend::isAdmin()
{
    const QStringList arguments{QStringLiteral("-u")};
    const CommandResult result = co_await runCommand(QStringLiteral("id"), arguments, kHelperLimit);
    if (!result.started)
        throw std::runtime_error("cannot run id to learn the user id");
    co_return result.output.trimmed() == "0";
}

QString DesktopBackend::q(const QString &text)
{
    QString quoted = text;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QCoro::Task<> DesktopBackend::startElevated(QString configPath, QString runDir, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    const QString logPath = runDir + QStringLiteral("/core.log");
    const CoreLocation core = coreLocation();
    const QString command = QStringLiteral("XRAY_LOCATION_ASSET=") + q(core.assetDir) + QStringLiteral(" nohup ")
                            + q(core.executable) + QStringLiteral(" run -c ") + q(configPath) + QStringLiteral(" > ")
                            + q(logPath) + QStringLiteral(" 2>&1 & echo $!");
    const QStringList arguments{QStringLiteral("sh"), QStringLiteral("-c"), command};
    const CommandResult result = co_await runCommand(QStringLiteral("pkexec"), arguments, kElevationLimit);
    bool ok = false;
    const qint64 pid = result.output.trimmed().toLongLong(&ok);
    // 0, 1 or a negative number would make the later "kill" hit a group or every process.
    if (!result.started || result.exitCode != 0 || !ok || pid <= 1)
        throw std::runtime_error(kNoAdmin);
    if (!self || !isCurrent(operation)) {
        // Stopped while the password was asked: a root core must not stay behind unseen.
        co_await killElevated(pid);
        throw Superseded{};
    }
    m_elevatedPid = pid;
}

QCoro::Task<> DesktopBackend::killElevated(qint64 pid)
{
    const QStringList arguments{QStringLiteral("kill"), QString::number(pid)};
    co_await runCommand(QStringLiteral("pkexec"), arguments, kElevationLimit);
}

}  // namespace zevi
