#include "core/vpn/desktop_backend.h"

#include "core/vpn/child_process.h"
#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace zevi {

using namespace std::chrono_literals;

namespace {

const char *const kProgramVersion = "1.6.0";
// Hashed in front of the machine id, so our hwid differs from what other programs derive from it.
const char *const kHwidSalt = "zvi:";
const char *const kCoreMissing = "Не найдено ядро Xray рядом с программой";
const char *const kNoAdmin = "Не удалось получить права администратора";
const char *const kCoreExitedEarly = "Ядро завершилось при запуске";

constexpr qsizetype kMaxLogLines = 500;
constexpr qsizetype kMaxLineBytes = 16 * 1024;
constexpr qint64 kCounterCeiling = qint64(1) << 62;
constexpr auto kTerminateGrace = 3s;
constexpr auto kHelperLimit = 10s;
// pkexec waits for the user to type a password.
constexpr auto kElevationLimit = 10min;

std::optional<QString> &pendingLink()
{
    static std::optional<QString> link;
    return link;
}

QString corePath()
{
    return DesktopBackend::coreDir() + QStringLiteral("/xray");
}

QProcessEnvironment coreEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XRAY_LOCATION_ASSET"), DesktopBackend::coreDir());
    return environment;
}

QUrl metricsUrl(quint16 port)
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1/debug/vars").arg(port));
}

QString lineOf(const QByteArray &bytes)
{
    QString line = QString::fromUtf8(bytes);
    if (line.endsWith(u'\r'))
        line.chop(1);
    return line;
}

// A pid from a marker file; nothing unless it names an ordinary process (never 0, 1 or a group).
std::optional<qint64> readPid(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qint64 pid = file.read(32).trimmed().toLongLong(&ok);
    if (!ok || pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid;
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

void terminateRecordedCore(const QString &pidFile, const QString &configPath)
{
    const std::optional<qint64> pid = readPid(pidFile);
    if (pid && runsConfiguration(*pid, configPath))
        ::kill(pid_t(*pid), SIGTERM);
}

// A counter as the core reports it; anything odd counts 0, and huge values stop at the ceiling.
qint64 counterValue(const Json &value)
{
    if (value.is_number_unsigned())
        return qint64(std::min<quint64>(value.get<quint64>(), quint64(kCounterCeiling)));
    if (value.is_number_integer())
        return std::clamp<qint64>(value.get<qint64>(), 0, kCounterCeiling);
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (!(number > 0))
            return 0;
        return number >= double(kCounterCeiling) ? kCounterCeiling : qint64(number);
    }
    return 0;
}

qint64 addCapped(qint64 a, qint64 b)
{
    return std::min(a + b, kCounterCeiling);  // both at most 2^62: the sum cannot overflow
}

const Json &member(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    if (!object.is_object())
        return empty;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? *it : empty;
}

// The Exec value of a desktop entry: a path with blanks or shell characters must be quoted, and
// the entry format reads backslashes and a few controls as escapes first.
QString execField(const QString &path)
{
    static const QRegularExpression reserved(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`]"));
    QString argument = path;
    argument.replace(u'%', QStringLiteral("%%"));
    if (argument.contains(reserved)) {
        QString quoted;
        for (const QChar c : argument) {
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    QString escaped;
    for (const QChar c : argument) {
        switch (c.unicode()) {
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

QString homeDirectory()
{
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty())
        return home;
    // Without HOME the entry would land in /.config; the account's own home is what was meant.
    const passwd *account = ::getpwuid(::getuid());
    return account && account->pw_dir ? QFile::decodeName(account->pw_dir) : QString();
}

}  // namespace

CoreNotFoundError::CoreNotFoundError() : std::runtime_error(kCoreMissing) {}

Json DeviceIdentity::toJson() const
{
    return {{"hwid", toStd(hwid)}, {"os", toStd(os)}, {"osVersion", toStd(osVersion)}, {"model", toStd(model)},
            {"version", toStd(version)}};
}

DesktopBackend::DesktopBackend(DesktopBackendOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_shutdownBell(new Bell(this))
{
    m_statsTimer.setInterval(m_options.statsInterval);
    connect(&m_statsTimer, &QTimer::timeout, this, [this] { pollStats(); });
}

DesktopBackend::~DesktopBackend() = default;

QString DesktopBackend::coreDir()
{
    const QString configured = qEnvironmentVariable("ZEVI_CORE_DIR");
    if (!configured.isEmpty())
        return configured;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/core");
}

bool DesktopBackend::prepare() const
{
    if (!QFileInfo(corePath()).isFile())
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
    if (elevated)
        co_await startElevated(configPath, dir, operation);
    else
        co_await startCore(configPath);
    stillOurs();

    co_await waitReady(operation);
    stillOurs();
    if (!tun && profile.systemProxy) {
        co_await setSystemProxy(profile.httpPort, profile.socksPort);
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
    writeMarker(QStringLiteral("core.pid"), QByteArray::number(process->processId()));
}

QCoro::Task<> DesktopBackend::waitReady(quint64 operation)
{
    QPointer<DesktopBackend> self(this);
    HttpClientOptions options;
    options.connectTimeout = 500ms;
    options.receiveTimeout = 2s;
    HttpClient client(options);
    const QUrl url = metricsUrl(m_metricsPort);
    for (int attempt = 0;; ++attempt) {
        if (attempt >= m_options.readinessAttempts)
            throw std::runtime_error("Ядро не запустилось");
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
        co_await QCoro::sleepFor(250ms);
        if (!self || !isCurrent(operation))
            throw Superseded{};
    }
}

void DesktopBackend::onExit(QProcess *process, int code)
{
    if (!process || process != m_coreProcess)
        return;  // a replaced core; its shutdown deals with it
    m_coreProcess = nullptr;
    process->deleteLater();
    if (m_stopping)
        return;
    deleteMarker(QStringLiteral("core.pid"));
    m_statsTimer.stop();
    ++m_connection;
    restoreSystemProxy();  // changes our state at once; gsettings finishes on its own
    addLog(QStringLiteral("Ядро завершилось с кодом %1").arg(code));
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
        co_await killElevated(*elevated);
    if (!self)
        co_return;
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
        co_return;
    emitStatus(VpnStatus::idle());
}

QCoro::Task<> DesktopBackend::cleanupAfterCrash()
{
    QString dir;
    try {
        dir = runDirectory();
    } catch (const std::exception &) {
        co_return;
    }
    const QString corePid = dir + QStringLiteral("/core.pid");
    terminateRecordedCore(corePid, dir + QStringLiteral("/config.json"));
    QFile::remove(corePid);
    const QStringList leftovers = QDir(dir).entryList({QStringLiteral("ping-*")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers) {
        const QString path = dir + u'/' + name;
        if (name.endsWith(QStringLiteral(".pid")))
            terminateRecordedCore(path, dir + u'/' + name.chopped(4) + QStringLiteral(".json"));
        QFile::remove(path);
    }
    if (QFileInfo::exists(dir + QStringLiteral("/proxy.flag"))) {
        m_proxySet = true;
        co_await restoreSystemProxy();
    }
}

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
    const QString command = QStringLiteral("XRAY_LOCATION_ASSET=") + q(coreDir()) + QStringLiteral(" nohup ")
                            + q(corePath()) + QStringLiteral(" run -c ") + q(configPath) + QStringLiteral(" > ")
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

// ---- statistics and probes ----

QCoro::Task<> DesktopBackend::pollStats()
{
    QPointer<DesktopBackend> self(this);
    const quint64 connection = m_connection;
    HttpClientOptions options;
    options.connectTimeout = 1s;
    options.receiveTimeout = 2s;
    HttpClient client(options);
    HttpResponse response;
    try {
        const QUrl url = metricsUrl(m_metricsPort);
        response = co_await client.get(url);
    } catch (const std::exception &) {
        co_return;
    }
    // The connection this poll was for may have gone, or been replaced, meanwhile.
    if (!self || connection != m_connection)
        co_return;
    const std::optional<Json> document =
        parseJson(std::string_view(response.body.constData(), size_t(response.body.size())));
    if (!document || !document->is_object())
        co_return;

    qint64 up = 0;
    qint64 down = 0;
    for (const auto &[tag, counters] : member(member(*document, "stats"), "outbound").items()) {
        if (tag == "dns-out" || tag == "direct" || tag == "block" || !counters.is_object())
            continue;
        up = addCapped(up, counterValue(counters.value("uplink", Json())));
        down = addCapped(down, counterValue(counters.value("downlink", Json())));
    }
    VpnStatus status{.state = VpnState::connected, .server = m_lastStatus.server, .since = m_lastStatus.since};
    status.upTotal = up;
    status.downTotal = down;
    status.upSpeed = std::clamp<qint64>(up - m_lastUpTotal, 0, kCounterCeiling);
    status.downSpeed = std::clamp<qint64>(down - m_lastDownTotal, 0, kCounterCeiling);
    m_lastUpTotal = up;
    m_lastDownTotal = down;
    emitStatus(status);
}

QCoro::Task<int> DesktopBackend::measure(QString config, QString address)
{
    QPointer<DesktopBackend> self(this);
    QString configPath;
    QPointer<QProcess> process;
    int latency = -1;
    try {
        latency = co_await runProbe(std::move(config), std::move(address), &configPath, &process);
    } catch (...) {
        latency = -1;
    }
    if (process) {
        co_await endProcess(process, kTerminateGrace);
        disposeWhenEnded(process);
    }
    if (self)
        m_probeProcesses.removeIf([&](const QPointer<QProcess> &probe) { return !probe || probe == process; });
    if (!configPath.isEmpty()) {
        QFile::remove(configPath);
        QFile::remove(configPath.chopped(5) + QStringLiteral(".pid"));
    }
    co_return latency;
}

QCoro::Task<int> DesktopBackend::runProbe(QString config, QString address, QString *configPath,
                                          QPointer<QProcess> *process)
{
    QPointer<DesktopBackend> self(this);
    const QString dir = runDirectory();
    const quint16 port = freePort();
    std::optional<Json> document = parseJson(config);
    if (port == 0 || !document || !document->is_object())
        co_return -1;
    (*document)["inbounds"] = Json::array(
        {{{"tag", "ping"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}, {"settings", Json::object()}}});
    (*document)["routing"] = {
        {"rules", Json::array({{{"type", "field"}, {"inboundTag", Json::array({"ping"})}, {"outboundTag", "proxy"}}})}};
    const QString name = QStringLiteral("ping-%1").arg(port);
    *configPath = dir + u'/' + name + QStringLiteral(".json");
    writeFileAtomically(*configPath, QByteArray::fromStdString(dumpJson(*document)));
    if (!QFileInfo(corePath()).isFile())
        co_return -1;

    auto *child = new QProcess(this);
    *process = child;
    m_probeProcesses.append(child);
    child->setProcessEnvironment(coreEnvironment());
    child->setStandardOutputFile(QProcess::nullDevice());
    child->setStandardErrorFile(QProcess::nullDevice());
    const QStringList arguments{QStringLiteral("run"), QStringLiteral("-c"), *configPath};
    child->start(corePath(), arguments);
    const QPointer<QProcess> watched(child);
    const std::optional<std::chrono::milliseconds> startLimit = kHelperLimit;
    co_await waitWhileIn(watched, QProcess::Starting, startLimit);
    if (!self || !*process || (*process)->state() != QProcess::Running)
        co_return -1;
    writeMarker(name + QStringLiteral(".pid"), QByteArray::number((*process)->processId()));

    HttpClientOptions options;
    options.connectTimeout = 8s;
    options.receiveTimeout = 10s;
    options.httpProxy = QStringLiteral("127.0.0.1:%1").arg(port);
    HttpClient client(options);

    for (int attempt = 0; attempt < 20; ++attempt) {
        if (!*process || (*process)->state() != QProcess::Running)
            break;  // a core that died will not start listening
        QTcpSocket socket;
        const QHostAddress loopback(QHostAddress::LocalHost);
        const bool listening = co_await qCoro(socket).connectToHost(loopback, port, QIODevice::ReadWrite, 200ms);
        if (listening) {
            socket.abort();
            break;
        }
        co_await QCoro::sleepFor(100ms);
    }

    // The whole answer, not just each silence, must come within the limit.
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &client, &HttpClient::close);
    deadline.start(10s);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QUrl target(address);
    const HttpResponse response = co_await client.get(target);
    const qint64 elapsed = stopwatch.elapsed();
    co_return response.status >= 500 ? -1 : int(elapsed);
}

QCoro::Task<QString> DesktopBackend::coreVersion()
{
    const QStringList arguments{QStringLiteral("version")};
    const CommandResult result = co_await runCommand(corePath(), arguments, kHelperLimit);
    if (!result.started)
        co_return QString();
    static const QRegularExpression pattern(QStringLiteral("Xray (\\S+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(result.output));
    co_return QStringLiteral("Xray-core v") + (match.hasMatch() ? match.captured(1) : QString());
}

// ---- identity and autostart ----

QString DesktopBackend::machineId() const
{
    QFile file(m_options.machineIdPath);
    if (file.open(QIODevice::ReadOnly)) {
        const QString id = QString::fromUtf8(file.read(4096)).trimmed();
        // An empty id would give every such machine the same hwid.
        if (!id.isEmpty())
            return id;
    }
    return QSysInfo::machineHostName();
}

QCoro::Task<DeviceIdentity> DesktopBackend::device()
{
    QPointer<DesktopBackend> self(this);
    if (!m_cleanedUp) {
        // Only at start-up: later the run directory holds our own live core.
        m_cleanedUp = true;
        co_await cleanupAfterCrash();
        if (!self)
            co_return DeviceIdentity{};
    }
    DeviceIdentity identity;
    const QByteArray digest =
        QCryptographicHash::hash((QString::fromLatin1(kHwidSalt) + machineId()).toUtf8(), QCryptographicHash::Sha256);
    identity.hwid = QString::fromLatin1(digest.toHex().left(32));
    identity.os = QStringLiteral("Linux");
    utsname system{};
    if (::uname(&system) == 0) {
        const QString description = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(system.sysname),
                                                                   QString::fromUtf8(system.release),
                                                                   QString::fromUtf8(system.version));
        identity.osVersion = description.split(u' ').value(0);
    }
    identity.model = QSysInfo::machineHostName();
    identity.version = QString::fromLatin1(kProgramVersion);
    co_return identity;
}

void DesktopBackend::setAutoBoot(bool on)
{
    const QString path = homeDirectory() + QStringLiteral("/.config/autostart/zevi.desktop");
    if (!on) {
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw FileError(path, QStringLiteral("remove"), errno);
        return;
    }
    const QString executable =
        m_options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.executablePath;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=zevi\nExec=") + execField(executable)
                          + u'\n';
    writeFileAtomically(path, entry.toUtf8());
}

}  // namespace zevi
