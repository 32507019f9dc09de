#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <limits>

namespace zevi {

using namespace std::chrono_literals;
using namespace backend_detail;

namespace {

const char *const kCoreMissing = "Не найдено ядро Xray рядом с программой";
const char *const kCoreInUse = "zevi уже подключён в другом окне или терминале";
const char *const kCoreExitedEarly = "Ядро завершилось при запуске";

constexpr qsizetype kMaxLogLines = 500;
constexpr qsizetype kMaxLineBytes = 16 * 1024;

std::optional<QString> &pendingLink()
{
    static std::optional<QString> link;
    return link;
}

QString lineOf(const QByteArray &bytes)
{
    QString line = QString::fromUtf8(bytes);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

// Whether what a marker records may be undone now: its owner is gone. A marker of an older
// version names no owner; it is undone only by a process that finds itself alone.
template<typename Marker>
bool orphaned(const Marker &marker, bool alone)
{
    return marker.owner ? !marker.owner->alive() : alone;
}

// Whether the process still is a core we started with this configuration: a recorded pid may have
// been reused by an unrelated program since.
bool runsConfiguration(qint64 pid, const QString &configPath)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> arguments = file.readAll().split('\0');
    return arguments.size() >= 4 && arguments[1] == "run" && arguments[2] == "-c"
           && QFile::decodeName(arguments[3]) == configPath;
}

// Ends the core a pid marker names, when its owner is gone; true when the marker may go.
bool endOrphanedCore(const QString &pidFile, const QString &configPath, bool alone)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const PidMarker marker = PidMarker::parse(file.read(256));
    if (!orphaned(marker, alone))
        return false;
    if (marker.pid && runsConfiguration(*marker.pid, configPath))
        ::kill(pid_t(*marker.pid), SIGTERM);
    return true;
}

}  // namespace

CoreNotFoundError::CoreNotFoundError() : std::runtime_error(kCoreMissing) {}

DesktopBackend::DesktopBackend(DesktopBackendOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_helperBell(new Bell(this)), m_proxyBell(new Bell(this)),
      m_shutdownBell(new Bell(this)), m_outputBell(new Bell(this))
{
    m_statsTimer.setInterval(m_options.statsInterval);
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { pollStats(); });
}

DesktopBackend::~DesktopBackend()
{
    // Its input closed, the helper stops the core and exits: its QProcess need not wait long.
    if (m_helper)
        m_helper->closeWriteChannel();
}

bool DesktopBackend::joinRunDirectory()
{
    if (m_aliveLock && m_aliveLock->held())
        return false;
    m_aliveLock = std::make_unique<FileLock>(runDirectory() + QStringLiteral("/alive.lock"));
    if (m_aliveLock->tryLock(FileLock::Mode::exclusive))
        return true;
    shareRunDirectory();
    return false;
}

void DesktopBackend::shareRunDirectory()
{
    // Another process may hold the lock exclusively for a moment while it cleans up.
    for (int attempt = 0; !m_aliveLock->tryLock(FileLock::Mode::shared) && attempt < 50; ++attempt)
        QThread::msleep(20);
}

void DesktopBackend::claimCore(const QString &dir)
{
    if (joinRunDirectory())
        shareRunDirectory();
    if (!m_coreLock)
        m_coreLock = std::make_unique<FileLock>(dir + QStringLiteral("/core.lock"));
    if (!m_coreLock->held() && !m_coreLock->tryLock(FileLock::Mode::exclusive))
        throw std::runtime_error(kCoreInUse);
}

void DesktopBackend::releaseCore()
{
    if (m_coreLock)
        m_coreLock->unlock();
}

CoreLocation DesktopBackend::coreLocation()
{
    return CoreLocation::find();
}

bool DesktopBackend::prepare() const
{
    if (!coreLocation().found)
        throw CoreNotFoundError();
    return true;
}

// ---- status, log, link ----

void DesktopBackend::emitStatus(const VpnStatus &status)
{
    const VpnStatus copy = status;  // a listener may emit again while others still read this one
    m_lastStatus = copy;
    emit statusChanged(copy);
}

void DesktopBackend::addLog(const QString &line)
{
    if (m_logLines.size() >= kMaxLogLines)
        m_logLines.removeFirst();
    m_logLines.append(line);
    ++m_logCount;
    emit m_outputBell->rung();
}

std::optional<QString> DesktopBackend::lastCoreError() const
{
    static const QRegularExpression pattern(QStringLiteral("fail|error"), QRegularExpression::CaseInsensitiveOption);
    // Lines of an earlier connection say nothing about this one.
    const qsizetype fresh = qsizetype(std::min<quint64>(m_logCount - m_sessionLogStart, quint64(m_logLines.size())));
    const qsizetype newest = std::min<qsizetype>(20, fresh);
    for (qsizetype i = 0; i < newest; ++i) {
        const QString &line = m_logLines[m_logLines.size() - 1 - i];
        if (line.contains(pattern))
            return line;
    }
    return std::nullopt;
}

QString DesktopBackend::logs() const
{
    return m_logLines.join(u'\n');
}

void DesktopBackend::clearLogs()
{
    m_logLines.clear();
}

std::optional<QString> DesktopBackend::takeLink()
{
    return std::exchange(pendingLink(), std::nullopt);
}

void DesktopBackend::setPendingLink(std::optional<QString> link)
{
    pendingLink() = std::move(link);
}

std::optional<QString> DesktopBackend::linkArgument(const QStringList &arguments)
{
    if (arguments.size() >= 2 && arguments[1].startsWith(QStringLiteral("zevi:")))
        return arguments[1];
    return std::nullopt;
}

// ---- files ----

QString DesktopBackend::runDirPath() const
{
    return m_options.runDir.isEmpty() ? zevi::runDir() : m_options.runDir;
}

QString DesktopBackend::runDirectory() const
{
    const QString path = runDirPath();
    if (!makePrivateDirectory(path))
        throw FileError(path, QStringLiteral("create directory"), errno);
    return path;
}

void DesktopBackend::writeMarker(const QString &name, const QByteArray &text) const
{
    writeFileAtomically(runDirectory() + u'/' + name, text);
}

void DesktopBackend::deleteMarker(const QString &name) const
{
    QFile::remove(runDirPath() + u'/' + name);
}

quint16 DesktopBackend::freePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    return server.serverPort();
}

// ---- start, readiness, exit, shutdown ----

QCoro::Task<> DesktopBackend::start(VpnProfile profile)
{
    QPointer<DesktopBackend> self(this);
    const quint64 operation = ++m_operation;
    co_await shutdownCore();
    if (!self || !isCurrent(operation))
        co_return;
    m_stopping = false;
    m_sessionLogStart = m_logCount;
    emitStatus(VpnStatus::connecting(profile.serverName));

    std::optional<QString> failure;
    bool superseded = false;
    try {
        co_await bringUp(std::move(profile), operation);
    } catch (const Superseded &) {
        superseded = true;
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("Ошибка запуска");
    }
    if (superseded || !failure || !self || !isCurrent(operation))
        co_return;
    co_await shutdownCore();
    if (!self || !isCurrent(operation))
        co_return;
    co_await endHelper();
    if (!self || !isCurrent(operation))
        co_return;
    emitStatus(VpnStatus::failed(lastCoreError().value_or(*failure)));
}

QCoro::Task<> DesktopBackend::bringUp(VpnProfile profile, quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    const auto stillOurs = [&] {
        if (!self || !isCurrent(operation))
            throw Superseded{};
    };

    const QString dir = runDirectory();
    claimCore(dir);  // before config.json: it belongs to the one running core
    m_metricsPort = freePort();
    if (m_metricsPort == 0)
        throw std::runtime_error("no free port on the loopback interface");
    std::optional<Json> document = parseJson(profile.config);
    if (!document || !document->is_object())
        throw std::runtime_error("the core configuration is not a JSON object");
    (*document)["metrics"] = {{"tag", "metrics_out"}, {"listen", "127.0.0.1:" + std::to_string(m_metricsPort)}};
    const QString configPath = dir + QStringLiteral("/config.json");
    writeFileAtomically(configPath, QByteArray::fromStdString(dumpJson(*document)));
    prepare();

    const bool tun = profile.mode == u"tun";
    bool elevated = false;
    if (tun) {
        const bool admin = co_await isAdmin();
        elevated = !admin;
        stillOurs();
    }
    if (elevated) {
        co_await startElevated(configPath, dir, operation);
    } else {
        co_await endHelper();  // left from VPN mode before a switch to proxy mode
        stillOurs();
        co_await startCore(configPath);
    }
    stillOurs();

    co_await waitReady(operation);
    stillOurs();
    if (!tun && profile.systemProxy) {
        co_await setSystemProxy(profile.httpPort, profile.socksPort, operation);
        stillOurs();
        // The core may have died while the desktop settings were being changed.
        if (!m_coreProcess && !m_elevatedPid)
            throw std::runtime_error(kCoreExitedEarly);
    }

    m_lastUpTotal = 0;
    m_lastDownTotal = 0;
    ++m_connection;
    VpnStatus connected{.state = VpnState::connected, .server = profile.serverName};
    connected.since = QDateTime::currentMSecsSinceEpoch();
    emitStatus(connected);
    m_statsTimer.start();
}

QCoro::Task<> DesktopBackend::startCore(QString configPath)
{
    QPointer<DesktopBackend> self(this);
    auto *process = new QProcess(this);
    process->setProcessEnvironment(coreEnvironment());

    // Output arrives in arbitrary pieces; only whole lines go to the log.
    const auto feed = [this](QByteArray &pending, const QByteArray &bytes, bool end) {
        pending += bytes;
        qsizetype from = 0;
        for (qsizetype newline; (newline = pending.indexOf('\n', from)) >= 0; from = newline + 1)
            addLog(lineOf(pending.mid(from, newline - from)));
        pending.remove(0, from);
        if ((end && !pending.isEmpty()) || pending.size() > kMaxLineBytes) {
            addLog(lineOf(pending));
            pending.clear();
        }
    };
    auto out = std::make_shared<QByteArray>();
    auto err = std::make_shared<QByteArray>();
    connect(process, &QProcess::readyReadStandardOutput, this,
            [feed, out, process] { feed(*out, process->readAllStandardOutput(), false); });
    connect(process, &QProcess::readyReadStandardError, this,
            [feed, err, process] { feed(*err, process->readAllStandardError(), false); });
    connect(process, &QProcess::finished, this, [this, feed, out, err, process](int code, QProcess::ExitStatus status) {
        feed(*out, process->readAllStandardOutput(), true);
        feed(*err, process->readAllStandardError(), true);
        onExit(process, status == QProcess::NormalExit ? code : -1);  // killed by a signal: no code
    });

    m_coreProcess = process;
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), configPath};
    process->start(corePath(), arguments);
    const QPointer<QProcess> watched(process);
    const std::optional<std::chrono::milliseconds> startLimit = kHelperLimit;
    co_await waitWhileIn(watched, QProcess::Starting, startLimit);
    if (!self || !watched || m_coreProcess != watched)
        co_return;  // shut down meanwhile; the caller sees it was taken over
    if (process->state() != QProcess::Running) {
        const QString reason = process->errorString();
        m_coreProcess = nullptr;
        disposeWhenEnded(process);
        throw std::runtime_error(reason.toStdString());
    }
    writeMarker(QStringLiteral("core.pid"), pidMarker(process->processId(), ProcessOwner::current()));
}

QCoro::Task<> DesktopBackend::waitReady(quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    HttpClientOptions options;
    options.connectTimeout = 500ms;
    options.receiveTimeout = 2s;
    HttpClient client(options);
    const QUrl url = metricsUrl(m_metricsPort);
    // A core is usually up within a few tens of milliseconds: ask often at first, then every
    // 250 ms; a line of its output (it reports its start) brings the next attempt forward.
    QElapsedTimer waited;
    waited.start();
    std::chrono::milliseconds pause = 10ms;
    for (;;) {
        if (!m_coreProcess && !m_elevatedPid)
            throw std::runtime_error(kCoreExitedEarly);
        bool answered = false;
        try {
            co_await client.get(url);
            answered = true;  // any status: something is serving the port we gave the core
        } catch (const HttpError &) {
        }
        if (!self || !isCurrent(operation))
            throw Superseded{};
        if (answered)
            co_return;
        if (waited.elapsed() >= m_options.readinessLimit.count())
            throw std::runtime_error("Ядро не запустилось");
        {
            Bell wake;  // per round, as in waitWhileIn
            connect(m_outputBell, &Bell::rung, &wake, &Bell::rung);
            co_await qCoro(&wake, &Bell::rung, pause);
        }
        if (!self || !isCurrent(operation))
            throw Superseded{};
        pause = std::min<std::chrono::milliseconds>(pause * 3 / 2, 250ms);
    }
}

void DesktopBackend::onExit(QProcess *process, int code)
{
    if (!process || process != m_coreProcess)
        return;  // a replaced core; its shutdown deals with it
    m_coreProcess = nullptr;
    process->deleteLater();
    coreEnded(code);
}

void DesktopBackend::coreEnded(int code)
{
    if (m_stopping)
        return;
    deleteMarker(QStringLiteral("core.pid"));
    releaseCore();
    m_statsTimer.stop();
    ++m_connection;
    restoreSystemProxy();  // changes our state at once; gsettings finishes on its own
    addLog(QStringLiteral("Ядро завершилось с кодом %1").arg(code));
    if (m_helper)
        endHelper();  // its core is gone; the next connection asks again
    if (m_lastStatus.state != VpnState::connecting)  // during start the readiness loop reports it
        emitStatus(VpnStatus::failed(lastCoreError().value_or(QStringLiteral("Ядро завершилось"))));
}

QCoro::Task<> DesktopBackend::shutdownCore()
{
    QPointer<DesktopBackend> self(this);
    m_stopping = true;
    m_statsTimer.stop();
    ++m_connection;
    ++m_shutdowns;
    co_await restoreSystemProxy();
    if (!self)
        co_return;
    const QPointer<QProcess> process = std::exchange(m_coreProcess, nullptr);
    deleteMarker(QStringLiteral("core.pid"));
    const std::optional<qint64> elevated = std::exchange(m_elevatedPid, std::nullopt);
    if (process) {
        co_await endProcess(process, kTerminateGrace);
        disposeWhenEnded(process);
    }
    if (elevated)
        co_await askHelper(QStringLiteral("stop"));
    if (!self)
        co_return;
    releaseCore();
    // A start that follows a concurrent shutdown must not race the old core for its ports.
    --m_shutdowns;
    emit m_shutdownBell->rung();
    while (m_shutdowns > 0) {
        Bell wake;  // per round, as in waitWhileIn; the time-out re-checks should we be destroyed
        connect(m_shutdownBell, &Bell::rung, &wake, &Bell::rung);
        co_await qCoro(&wake, &Bell::rung, 1s);
        if (!self)
            co_return;
    }
}

QCoro::Task<> DesktopBackend::stop()
{
    QPointer<DesktopBackend> self(this);
    const quint64 operation = ++m_operation;
    for (const QPointer<QProcess> &probe : std::as_const(m_probeProcesses)) {
        if (probe && probe->state() != QProcess::NotRunning)
            probe->terminate();
    }
    m_probeProcesses.clear();
    emitStatus(VpnStatus::stopping(m_lastStatus.server));
    co_await shutdownCore();
    if (!self || !isCurrent(operation))
        co_return;  // a newer start may be using the helper
    co_await endHelper();
    if (!self || !isCurrent(operation))
        co_return;
    emitStatus(VpnStatus::idle());
}

QCoro::Task<> DesktopBackend::cleanupAfterCrash(bool alone)
{
    QString dir;
    try {
        dir = runDirectory();
    } catch (const std::exception &) {
        co_return;
    }
    const QString corePid = dir + QStringLiteral("/core.pid");
    if (endOrphanedCore(corePid, dir + QStringLiteral("/config.json"), alone))
        QFile::remove(corePid);
    const QStringList leftovers = QDir(dir).entryList({QStringLiteral("ping-*.pid")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers) {
        const QString config = dir + u'/' + name.chopped(4) + QStringLiteral(".json");
        if (endOrphanedCore(dir + u'/' + name, config, alone)) {
            QFile::remove(dir + u'/' + name);
            QFile::remove(config);
        }
    }
    if (alone) {  // probe configurations whose marker was never written
        for (const QString &name : QDir(dir).entryList({QStringLiteral("ping-*")}, QDir::Files | QDir::Hidden | QDir::System))
            QFile::remove(dir + u'/' + name);
    }
    QFile flag(dir + QStringLiteral("/proxy.flag"));
    if (!m_proxySet && flag.open(QIODevice::ReadOnly)) {
        const ProxyMarker marker = ProxyMarker::parse(flag.read(64 * 1024));
        if (orphaned(marker, alone)) {
            m_proxySet = true;
            m_proxyMarker = marker;
            co_await restoreSystemProxy();
        }
    }
}

}  // namespace zevi
