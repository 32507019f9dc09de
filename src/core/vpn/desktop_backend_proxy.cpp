#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStandardPaths>

#include <stdexcept>
#include <utility>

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
    const bool gnome = co_await setGnomeProxy(httpPort, socksPort);
    const bool kde = co_await setKdeProxy(httpPort, socksPort);
    // Without either the connection still works; the window then names the addresses to set.
    m_systemProxyApplied = gnome || kde;
}

QCoro::Task<bool> DesktopBackend::setGnomeProxy(int httpPort, int socksPort)
{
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
    bool applied = true;
    for (const QStringList &arguments : commands) {
        const CommandResult result = co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
        if (!result.started)
            co_return false;  // no GNOME settings here
        applied = applied && result.exitCode == 0;
    }
    co_return applied;
}

QCoro::Task<bool> DesktopBackend::setKdeProxy(int httpPort, int socksPort)
{
    const QString tool = kdeConfigWriter();
    if (tool.isEmpty())
        co_return false;
    const QString http = QStringLiteral("http://127.0.0.1 %1").arg(httpPort);
    const QList<std::pair<QString, QString>> keys{
        {QStringLiteral("httpProxy"), http},
        {QStringLiteral("httpsProxy"), http},
        {QStringLiteral("socksProxy"), QStringLiteral("socks://127.0.0.1 %1").arg(socksPort)},
        {QStringLiteral("ProxyType"), QStringLiteral("1")},  // last: manual only once the addresses are in
    };
    bool applied = true;
    for (const auto &[key, value] : keys) {
        const CommandResult result = co_await runCommand(tool, kdeProxyArguments(key, value), kHelperLimit);
        applied = applied && result.started && result.exitCode == 0;
    }
    announceKdeProxyChange();
    co_return applied;
}

QCoro::Task<> DesktopBackend::restoreSystemProxy()
{
    if (!m_proxySet)
        co_return;  // a proxy the user set up is not ours to touch
    m_proxySet = false;
    m_systemProxyApplied = false;
    deleteMarker(QStringLiteral("proxy.flag"));
    const QStringList arguments{QStringLiteral("set"), QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode"),
                                QStringLiteral("none")};
    co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
    const QString tool = kdeConfigWriter();
    if (!tool.isEmpty()) {
        co_await runCommand(tool, kdeProxyArguments(QStringLiteral("ProxyType"), QStringLiteral("0")), kHelperLimit);
        announceKdeProxyChange();
    }
}

QString DesktopBackend::kdeConfigWriter()
{
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    if (!desktops.contains(QStringLiteral("KDE"), Qt::CaseInsensitive))
        return {};
    for (const QString &name : {QStringLiteral("kwriteconfig6"), QStringLiteral("kwriteconfig5")}) {
        const QString path = QStandardPaths::findExecutable(name);
        if (!path.isEmpty())
            return path;
    }
    return {};
}

QStringList DesktopBackend::kdeProxyArguments(const QString &key, const QString &value)
{
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key, value};
}

void DesktopBackend::announceKdeProxyChange()
{
    // Running KDE programs re-read their proxy settings on this signal.
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/KIO/Scheduler"), QStringLiteral("org.kde.KIO.Scheduler"),
                                                     QStringLiteral("reparseSlaveConfiguration"));
    signal << QString();
    QDBusConnection::sessionBus().send(signal);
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
