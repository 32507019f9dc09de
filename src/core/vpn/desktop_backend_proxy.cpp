#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include <exception>
#include <stdexcept>
#include <utility>

namespace zevi {

using namespace std::chrono_literals;
using namespace backend_detail;

namespace {

struct GnomeKey {
    QString schema;
    QString key;
    QString name() const { return schema + u' ' + key; }
};

// Every GNOME key we change; the mode comes first when switching on and last when putting back.
const QList<GnomeKey> &gnomeKeys()
{
    static const QList<GnomeKey> keys{
        {QStringLiteral("org.gnome.system.proxy"), QStringLiteral("mode")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.http"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.https"), QStringLiteral("port")},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("host")},
        {QStringLiteral("org.gnome.system.proxy.socks"), QStringLiteral("port")},
    };
    return keys;
}

const QString kKdeType = QStringLiteral("ProxyType");
const QStringList kKdeKeys{QStringLiteral("httpProxy"), QStringLiteral("httpsProxy"), QStringLiteral("socksProxy"),
                           kKdeType};

QStringList kdeReadArguments(const QString &key)
{
    return {QStringLiteral("--file"), QStringLiteral("kioslaverc"), QStringLiteral("--group"),
            QStringLiteral("Proxy Settings"), QStringLiteral("--key"), key};
}

// A value as `gsettings get` prints it; nothing when it cannot be read.
QCoro::Task<std::optional<QString>> gnomeValue(GnomeKey key)
{
    const QStringList arguments{QStringLiteral("get"), key.schema, key.key};
    const CommandResult result = co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
    const QString value = QString::fromUtf8(result.output).trimmed();
    if (!result.started || result.exitCode != 0 || value.isEmpty())
        co_return std::nullopt;
    co_return value;
}

QCoro::Task<std::optional<QString>> kdeValue(QString reader, QString key)
{
    if (reader.isEmpty())
        co_return std::nullopt;
    const CommandResult result = co_await runCommand(reader, kdeReadArguments(key), kHelperLimit);
    if (!result.started || result.exitCode != 0)
        co_return std::nullopt;
    co_return QString::fromUtf8(result.output).trimmed();
}

}  // namespace

// ---- system proxy ----

QCoro::Task<> DesktopBackend::enterProxyLane()
{
    QPointer<DesktopBackend> self(this);
    while (m_proxyBusy) {
        Bell wake;  // per round: see waitWhileIn
        connect(m_proxyBell, &Bell::rung, &wake, &Bell::rung);
        co_await qCoro(&wake, &Bell::rung, 1s);
        if (!self)
            co_return;
    }
    m_proxyBusy = true;
}

void DesktopBackend::leaveProxyLane()
{
    m_proxyBusy = false;
    emit m_proxyBell->rung();
}

QCoro::Task<> DesktopBackend::setSystemProxy(int httpPort, int socksPort, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    co_await enterProxyLane();
    if (!self)
        throw Superseded{};
    std::exception_ptr failure;
    try {
        co_await switchProxyOn(httpPort, socksPort, operation);
    } catch (...) {
        failure = std::current_exception();
    }
    if (self)
        leaveProxyLane();
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> DesktopBackend::switchProxyOn(int httpPort, int socksPort, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    const auto stillOurs = [&] {
        if (!self || !isCurrent(operation))
            throw Superseded{};
    };
    stillOurs();
    // What the user had, read before anything changes.
    ProxyMarker marker;
    marker.owner = ProcessOwner::current();
    for (const GnomeKey &key : gnomeKeys()) {
        const std::optional<QString> value = co_await gnomeValue(key);
        stillOurs();
        if (value)
            marker.gnome.insert(key.name(), *value);
    }
    const QString reader = kdeConfigReader(kdeConfigWriter());
    for (const QString &key : kKdeKeys) {
        const std::optional<QString> value = co_await kdeValue(reader, key);
        stillOurs();
        if (value)
            marker.kde.insert(key, *value);
    }
    // Recorded before any setting changes: a crash in between still leads to a restore.
    writeMarker(QStringLiteral("proxy.flag"), marker.toBytes());
    m_proxyMarker = marker;
    m_proxySet = true;
    const bool gnome = co_await setGnomeProxy(httpPort, socksPort, operation);
    stillOurs();
    const bool kde = co_await setKdeProxy(httpPort, socksPort, operation);
    stillOurs();
    // Without either the connection still works; the window then names the addresses to set.
    m_systemProxyApplied = gnome || kde;
}

QCoro::Task<bool> DesktopBackend::setGnomeProxy(int httpPort, int socksPort, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    const QString http = QString::number(httpPort);
    const QString socks = QString::number(socksPort);
    const QString localhost = QStringLiteral("127.0.0.1");
    const QStringList values{QStringLiteral("manual"), localhost, http, localhost, http, localhost, socks};
    bool applied = true;
    for (qsizetype i = 0; i < gnomeKeys().size(); ++i) {
        if (!self || !isCurrent(operation))
            co_return false;  // taken over: the restore waiting behind us puts back what we did
        const QStringList arguments{QStringLiteral("set"), gnomeKeys()[i].schema, gnomeKeys()[i].key, values[i]};
        const CommandResult result = co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
        if (!result.started)
            co_return false;  // no GNOME settings here
        applied = applied && result.exitCode == 0;
    }
    co_return applied;
}

QCoro::Task<bool> DesktopBackend::setKdeProxy(int httpPort, int socksPort, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    const QString tool = kdeConfigWriter();
    if (tool.isEmpty())
        co_return false;
    const QString http = QStringLiteral("http://127.0.0.1 %1").arg(httpPort);
    const QList<std::pair<QString, QString>> keys{
        {QStringLiteral("httpProxy"), http},
        {QStringLiteral("httpsProxy"), http},
        {QStringLiteral("socksProxy"), QStringLiteral("socks://127.0.0.1 %1").arg(socksPort)},
        {kKdeType, QStringLiteral("1")},  // last: manual only once the addresses are in
    };
    bool applied = true;
    for (const auto &[key, value] : keys) {
        if (!self || !isCurrent(operation))
            co_return false;
        const CommandResult result = co_await runCommand(tool, kdeProxyArguments(key, value), kHelperLimit);
        applied = applied && result.started && result.exitCode == 0;
    }
    announceKdeProxyChange();
    co_return applied;
}

QCoro::Task<> DesktopBackend::restoreSystemProxy()
{
    QPointer<DesktopBackend> self(this);
    co_await enterProxyLane();
    if (!self)
        co_return;
    if (m_proxySet) {  // a proxy the user set up is not ours to touch
        m_proxySet = false;
        m_systemProxyApplied = false;
        co_await putProxyBack(std::exchange(m_proxyMarker, ProxyMarker{}));
        if (!self)
            co_return;
        // Only now: a crash while putting back must still find the marker.
        deleteMarker(QStringLiteral("proxy.flag"));
    }
    leaveProxyLane();
}

QCoro::Task<> DesktopBackend::putProxyBack(ProxyMarker marker)
{
    // A mode the user chose by hand while connected is theirs now: leave every key alone.
    const std::optional<QString> mode = co_await gnomeValue(gnomeKeys()[0]);
    if (!mode || *mode == u"'manual'") {
        for (qsizetype i = gnomeKeys().size() - 1; i >= 0; --i) {
            const GnomeKey &key = gnomeKeys()[i];
            std::optional<QString> value;
            if (marker.gnome.contains(key.name()))
                value = marker.gnome.value(key.name());
            else if (i == 0)
                value = QStringLiteral("none");  // unknown before (or an older marker): off
            if (!value)
                continue;
            const QStringList arguments{QStringLiteral("set"), key.schema, key.key, *value};
            const CommandResult result = co_await runCommand(QStringLiteral("gsettings"), arguments, kHelperLimit);
            if (!result.started)
                break;
        }
    }

    const QString tool = kdeConfigWriter();
    if (tool.isEmpty())
        co_return;
    const std::optional<QString> type = co_await kdeValue(kdeConfigReader(tool), kKdeType);
    if (type && *type != u"1")
        co_return;
    for (const QString &key : kKdeKeys) {
        std::optional<QString> value;
        if (marker.kde.contains(key))
            value = marker.kde.value(key);
        else if (key == kKdeType)
            value = QStringLiteral("0");
        if (!value)
            continue;
        QStringList arguments = kdeProxyArguments(key, *value);
        if (value->isEmpty())
            arguments.last() = QStringLiteral("--delete");  // it had no value before
        co_await runCommand(tool, arguments, kHelperLimit);
    }
    announceKdeProxyChange();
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

QString DesktopBackend::kdeConfigReader(const QString &writer)
{
    if (writer.isEmpty())
        return {};
    const QFileInfo info(writer);
    const QString reader = info.absolutePath() + u'/'
                           + info.fileName().replace(QStringLiteral("kwriteconfig"), QStringLiteral("kreadconfig"));
    return QFileInfo(reader).isExecutable() ? reader : QString();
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

}  // namespace zevi
