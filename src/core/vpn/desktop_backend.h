#pragma once
// Runs the xray core as a child process and supervises it: status events, the in-memory log, the
// desktop proxy (saved and put back), the privileged helper for TUN mode, traffic counters,
// latency probes through a temporary core, the device identity and the autostart entry.
//
// Whatever moment a stop, a newer start or the crash clean-up comes, it ends with no core of ours
// running and the desktop proxy as it was before the connection.
//
// Status stream: statusChanged() carries every status after it happened; lastStatus() is the one
// before. A listener that must not miss the current state uses subscribe(), which hands it
// lastStatus() at once and then every later status.
//
// Everything runs on the thread that owns the object. Long operations are coroutines; a newer
// start() or stop() takes over from one still running, which then ends without emitting anything.

#include "core/common/json.h"
#include "core/vpn/core_location.h"
#include "core/vpn/run_marker.h"
#include "core/vpn/vpn_channel.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

class QProcess;

namespace zevi {
class FileLock;
}

namespace zevi {

// The core executable is not where the program looks for it. what() is the sentence for the user.
class CoreNotFoundError : public std::runtime_error {
public:
    CoreNotFoundError();
};

struct DeviceIdentity {
    QString hwid;       // 32 lower-case hex digits, stable for one machine id
    QString os;         // "Linux"
    QString osVersion;
    QString model;      // the host name
    QString version;    // the program's version

    // {"hwid", "os", "osVersion", "model", "version"} in this order.
    Json toJson() const;
};

struct DesktopBackendOptions {
    QString machineIdPath = QStringLiteral("/etc/machine-id");
    // Empty: the run directory under the application-support directory.
    QString runDir;
    // Empty: this program's own executable (the autostart entry runs it).
    QString executablePath;
    // Empty: zevi-core-helper beside the program, then in lib/zevi under the install prefix.
    QString coreHelper;
    // How long a started core may take to answer on its metrics port.
    std::chrono::milliseconds readinessLimit{10000};
    std::chrono::milliseconds statsInterval{1000};
};

class DesktopBackend : public QObject {
    Q_OBJECT
public:
    explicit DesktopBackend(DesktopBackendOptions options = {}, QObject *parent = nullptr);
    ~DesktopBackend() override;

    const VpnStatus &lastStatus() const { return m_lastStatus; }

    // Calls the listener with lastStatus() now and with every later status, until `context` is
    // destroyed or the returned connection is broken.
    template<typename Listener>
    QMetaObject::Connection subscribe(const QObject *context, Listener listener)
    {
        listener(m_lastStatus);
        return connect(this, &DesktopBackend::statusChanged, context, std::move(listener));
    }

    // True when the core executable exists; throws CoreNotFoundError otherwise.
    bool prepare() const;
    // Never throws: every failure ends in an error status.
    QCoro::Task<> start(VpnProfile profile);
    // Ends probes and the core, restores the system proxy; emits "stopping", then idle.
    QCoro::Task<> stop();

    // The core's output, newest 500 lines, joined with "\n".
    QString logs() const;
    void clearLogs();

    // The application link the program was started with, handed out once.
    std::optional<QString> takeLink();
    // Set by the entry point from its command line (see linkArgument).
    static void setPendingLink(std::optional<QString> link);
    // The first argument after the program's name when it is an application link.
    static std::optional<QString> linkArgument(const QStringList &arguments);

    // Milliseconds for one GET of `address` through a temporary core running `config` (a probe
    // configuration); -1 when anything fails or the answer's status is 500 or above.
    QCoro::Task<int> measure(QString config, QString address);
    // "Xray-core v<version>", "" when the core cannot be run.
    QCoro::Task<QString> coreVersion();
    // Cleans up after a crashed previous run first (once per backend).
    QCoro::Task<DeviceIdentity> device();
    // True while connected with the desktop's proxy settings (GNOME or KDE) pointing at the core;
    // false when the desktop has neither, so the user must set the addresses by hand.
    bool systemProxyApplied() const { return m_systemProxyApplied; }
    // Creates or removes the login autostart entry. Throws FileError.
    void setAutoBoot(bool on);

    // Looked up afresh on each call, so a core put in place while the program runs is found.
    static CoreLocation coreLocation();
    // The privileged helper that runs the core for VPN mode; empty when there is none.
    QString coreHelperPath() const;

signals:
    void statusChanged(const zevi::VpnStatus &status);

private:
    struct Superseded {};

    QCoro::Task<> bringUp(VpnProfile profile, quint64 operation);
    QCoro::Task<> startCore(QString configPath);
    QCoro::Task<> waitReady(quint64 operation);
    void onExit(QProcess *process, int code);
    // The core ended without being asked to: everything it held is given back.
    void coreEnded(int code);
    QCoro::Task<> shutdownCore();
    QCoro::Task<> cleanupAfterCrash(bool alone);
    // Every backend of every zevi process holds the run directory's "alive" lock shared; only one
    // that finds itself alone may clean up after a crash. True when this one was alone: it then
    // holds the lock exclusively until shareRunDirectory().
    bool joinRunDirectory();
    void shareRunDirectory();
    // One core per user: the backend running it holds "core.lock". Throws when another has it.
    void claimCore(const QString &dir);
    void releaseCore();

    // The desktop proxy is switched on and back one change at a time: a restore waits for a
    // switch in progress (which gives up between two settings once it is taken over) and then
    // puts back what the marker recorded. So whatever moment a stop comes, the desktop ends as
    // it was before the connection.
    QCoro::Task<> enterProxyLane();
    void leaveProxyLane();
    QCoro::Task<> setSystemProxy(int httpPort, int socksPort, quint64 operation);
    QCoro::Task<> switchProxyOn(int httpPort, int socksPort, quint64 operation);
    QCoro::Task<bool> setGnomeProxy(int httpPort, int socksPort, quint64 operation);
    QCoro::Task<bool> setKdeProxy(int httpPort, int socksPort, quint64 operation);
    QCoro::Task<> restoreSystemProxy();
    static QCoro::Task<> putProxyBack(ProxyMarker marker);
    // kwriteconfig6 or kwriteconfig5 on a KDE desktop; empty elsewhere. The reader is its
    // kreadconfig sibling.
    static QString kdeConfigWriter();
    static QString kdeConfigReader(const QString &writer);
    static QStringList kdeProxyArguments(const QString &key, const QString &value);
    static void announceKdeProxyChange();
    static QCoro::Task<bool> isAdmin();

    // VPN mode as an ordinary user: the core runs under our helper, started once through pkexec
    // and spoken to over its standard input and output (see src/helper/main.cpp).
    QCoro::Task<> startElevated(QString configPath, QString runDir, quint64 operation);
    QCoro::Task<> ensureHelper(QString runDir, quint64 operation);
    // The helper's answer to one command; "error ..." when it is gone.
    QCoro::Task<QString> askHelper(QString command);
    // Closes the helper's input: it stops the core and exits. Waits for that unless the
    // password is still being asked.
    QCoro::Task<> endHelper();
    void onHelperOutput(QProcess *helper);
    void onHelperEnded(QProcess *helper);

    QCoro::Task<> pollStats();
    QCoro::Task<int> runProbe(QString config, QString address, QString *configPath, QPointer<QProcess> *process);
    QString machineId() const;

    void emitStatus(const VpnStatus &status);
    void addLog(const QString &line);
    std::optional<QString> lastCoreError() const;
    static quint16 freePort();
    // The run directory, created on each use; throws when it cannot be.
    QString runDirectory() const;
    QString runDirPath() const;
    void writeMarker(const QString &name, const QByteArray &text) const;
    void deleteMarker(const QString &name) const;
    bool isCurrent(quint64 operation) const { return operation == m_operation; }

    DesktopBackendOptions m_options;
    VpnStatus m_lastStatus;
    QStringList m_logLines;
    quint64 m_logCount = 0;         // lines ever added
    quint64 m_sessionLogStart = 0;  // m_logCount when the current start began
    QPointer<QProcess> m_coreProcess;
    std::optional<qint64> m_elevatedPid;  // the core under the helper
    QPointer<QProcess> m_helper;
    bool m_helperReady = false;
    std::optional<QString> m_helperRefusal;
    QByteArray m_helperPending;
    quint64 m_helperAsked = 0;
    quint64 m_helperAnswered = 0;
    quint64 m_helperStarts = 0;
    QMap<quint64, QString> m_helperAnswers;
    class Bell *m_helperBell;
    QList<QPointer<QProcess>> m_probeProcesses;
    QTimer m_statsTimer;
    quint16 m_metricsPort = 0;
    qint64 m_lastUpTotal = 0;
    qint64 m_lastDownTotal = 0;
    bool m_proxySet = false;
    ProxyMarker m_proxyMarker;  // what to put back while m_proxySet
    bool m_proxyBusy = false;
    class Bell *m_proxyBell;
    bool m_systemProxyApplied = false;
    bool m_stopping = false;
    bool m_cleanedUp = false;
    // Bumped by every start() and stop(): an older one that sees a new value has been taken over.
    quint64 m_operation = 0;
    // Bumped whenever a connection comes up or goes down, so a late statistics answer is dropped.
    quint64 m_connection = 0;
    // Shutdowns still waiting for a core to end; a new core starts only after all of them.
    int m_shutdowns = 0;
    class Bell *m_shutdownBell;
    class Bell *m_outputBell;  // the core wrote a line: it may have just become ready
    std::unique_ptr<FileLock> m_aliveLock;
    std::unique_ptr<FileLock> m_coreLock;
};

}  // namespace zevi
