/*
 * Supplies the backend's side services: traffic totals read from the running core's metrics
 * endpoint, latency probes that each start a separate core, the core's version text, the device
 * identity and the desktop autostart entry. The coroutines hold a QPointer to the backend and test
 * it after each await, because the backend can be destroyed while they wait. A probe's process is
 * tracked in m_probeProcesses and recorded in a pid marker in the run directory. measure removes
 * the tracking entry, the config and the marker whether runProbe returns or throws. device() runs
 * the one-time run-directory cleanup before building the identity.
 */
#include "core/vpn/desktop_backend.h"

#include "core/common/text.h"
#include "core/common/version.h"
#include "core/vpn/child_process.h"
#include "core/vpn/desktop_backend_internal.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcoroabstractsocket.h>
#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cerrno>
#include <pwd.h>
#include <unistd.h>

namespace zevi {

using namespace std::chrono_literals;
using namespace backend_detail;

namespace {

// "<ID> <VERSION_ID>" of os-release as Qt reads it ("debian 12"); the kernel release where the
// distribution names no version (rolling ones, a missing file).
QString osVersion()
{
    const QString version = QSysInfo::productVersion();
    // An empty answer or Qt's "unknown" both fall back to the kernel release.
    if (version.isEmpty() || version == QLatin1String("unknown"))
        return QSysInfo::kernelVersion();
    return QSysInfo::productType() + u' ' + version;
}

// Hashed in front of the machine id, so our hwid differs from what other programs derive from it.
const char *const kHwidSalt = "zvi:";
// Cap for every counter and speed; 2^62 keeps the sum of two capped values below the qint64
// maximum of 2^63-1.
constexpr qint64 kCounterCeiling = qint64(1) << 62;

// A counter as the core reports it; anything odd counts 0, and huge values stop at the ceiling.
qint64 counterValue(const Json &value)
{
    // Examples: unsigned 2^63 gives 2^62, integer -5 gives 0, float 3.7 gives 3, and NaN fails
    // "number > 0" and gives 0.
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
    // A missing key or a non-object yields this shared empty object, so chained lookups such as
    // member(member(doc, "stats"), "outbound") never throw and items() simply iterates nothing.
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
    // Blanks, quotes, backslash and the shell operators listed here force the whole argument into
    // double quotes.
    static const QRegularExpression reserved(QStringLiteral("[\\s\"'\\\\><~|&;$*?#()`]"));
    QString argument = path;
    // Runs before quoting, so "50%" becomes "50%%" and is not read as a field code.
    argument.replace(u'%', QStringLiteral("%%"));
    if (argument.contains(reserved)) {
        QString quoted;
        for (const QChar c : argument) {
            // Inside double quotes only these four characters need a backslash.
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    QString escaped;
    // The second pass doubles every backslash, including those added above: a path a\b c becomes
    // "a\\b c" after quoting and "a\\\\b c" in the file.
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
    // With no account either, the result is an empty string.
    return account && account->pw_dir ? QFile::decodeName(account->pw_dir) : QString();
}

}  // namespace

Json DeviceIdentity::toJson() const
{
    // Five string keys; the field names are also the JSON keys, apart from the snake-free
    // "osVersion" spelling kept as is.
    return {{"hwid", toStd(hwid)}, {"os", toStd(os)}, {"osVersion", toStd(osVersion)}, {"model", toStd(model)},
            {"version", toStd(version)}};
}

// ---- statistics and probes ----

QCoro::Task<> DesktopBackend::pollStats()
{
    QPointer<DesktopBackend> self(this);
    // Taken before the await, so a reply that arrives after a reconnect is not credited to the new
    // connection.
    const quint64 connection = m_connection;
    HttpClientOptions options;
    options.connectTimeout = 1s;
    options.receiveTimeout = 2s;
    HttpClient client(options);
    HttpResponse response;
    try {
        const QUrl url = metricsUrl(m_metricsPort);
        // A failed or timed-out request ends the poll without emitting any status.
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
    // Sums uplink and downlink over every outbound except dns-out, direct and block, so only
    // proxied traffic is counted.
    for (const auto &[tag, counters] : member(member(*document, "stats"), "outbound").items()) {
        if (tag == "dns-out" || tag == "direct" || tag == "block" || !counters.is_object())
            continue;
        up = addCapped(up, counterValue(counters.value("uplink", Json())));
        down = addCapped(down, counterValue(counters.value("downlink", Json())));
    }
    // The state is always reported as connected; server and since are carried over from the last
    // status.
    VpnStatus status{.state = VpnState::connected, .server = m_lastStatus.server, .since = m_lastStatus.since};
    status.upTotal = up;
    status.downTotal = down;
    // Speed is the growth since the previous poll: totals 1000 then 1500 give 500. A drop, such as
    // a restarted core, clamps to 0 instead of going negative.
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
        // The out-parameters are filled as runProbe goes, so cleanup below still finds the file
        // and process if it throws midway.
        latency = co_await runProbe(std::move(config), std::move(address), &configPath, &process);
    } catch (...) {
        latency = -1;
    }
    // The process is ended and handed to disposal even when the probe succeeded.
    if (process) {
        co_await endProcess(process, kTerminateGrace);
        disposeWhenEnded(process);
    }
    // Also drops entries whose process is already gone; skipped when the backend itself was
    // destroyed.
    if (self)
        m_probeProcesses.removeIf([&](const QPointer<QProcess> &probe) { return !probe || probe == process; });
    if (!configPath.isEmpty()) {
        QFile::remove(configPath);
        // chopped(5) strips ".json", so ping-41234.json also removes ping-41234.pid.
        QFile::remove(configPath.chopped(5) + QStringLiteral(".pid"));
    }
    co_return latency;
}

QCoro::Task<int> DesktopBackend::runProbe(QString config, QString address, QString *configPath,
                                          QPointer<QProcess> *process)
{
    QPointer<DesktopBackend> self(this);
    const QString dir = runDirectory();
    // A port of 0 or a config that is not a JSON object gives -1 before any file is written.
    const quint16 port = freePort();
    std::optional<Json> document = parseJson(config);
    if (port == 0 || !document || !document->is_object())
        co_return -1;
    (*document)["inbounds"] = Json::array(
        {{{"tag", "ping"}, {"listen", "127.0.0.1"}, {"port", port}, {"protocol", "http"}, {"settings", Json::object()}}});
    (*document)["routing"] = {
        {"rules", Json::array({{{"type", "field"}, {"inboundTag", Json::array({"ping"})}, {"outboundTag", "proxy"}}})}};
    // The port makes the name unique per running probe and ties the config and the pid marker
    // together.
    const QString name = QStringLiteral("ping-%1").arg(port);
    *configPath = dir + u'/' + name + QStringLiteral(".json");
    // Written before the core binary is checked, which is why measure removes it whenever
    // configPath is set.
    writeFileAtomically(*configPath, QByteArray::fromStdString(dumpJson(*document)));
    if (!QFileInfo(corePath()).isFile())
        co_return -1;

    // Parented to the backend and tracked in m_probeProcesses, so it can be reached while the
    // probe still runs.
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
    // Returns once the process leaves Starting or kHelperLimit passes; anything but Running then
    // counts as failure.
    co_await waitWhileIn(watched, QProcess::Starting, startLimit);
    if (!self || !*process || (*process)->state() != QProcess::Running)
        co_return -1;
    // The marker names both the core and this process with its start time, so a later start can
    // tell whether the probe's owner is still alive.
    writeMarker(name + QStringLiteral(".pid"), pidMarker((*process)->processId(), ProcessOwner::current()));

    HttpClientOptions options;
    options.connectTimeout = 8s;
    options.receiveTimeout = 10s;
    // Every request goes through the probe's HTTP inbound, which the routing above sends to the
    // outbound tagged proxy.
    options.httpProxy = QStringLiteral("127.0.0.1:%1").arg(port);
    HttpClient client(options);

    // Up to 20 tries of a 200 ms connect plus a 100 ms sleep: about 6 s at most. If the port never
    // opens, the request below is still made and fails on its own.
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
    // Closing the client when it fires bounds the whole request at 10 s, beyond the per-silence
    // receive timeout.
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &client, &HttpClient::close);
    deadline.start(10s);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const QUrl target(address);
    const HttpResponse response = co_await client.get(target);
    const qint64 elapsed = stopwatch.elapsed();
    // A status of 500 or more gives -1; otherwise the result is the wall time of the request in
    // milliseconds.
    co_return response.status >= 500 ? -1 : int(elapsed);
}

QCoro::Task<QString> DesktopBackend::coreVersion()
{
    const QStringList arguments{QStringLiteral("version")};
    // A core that cannot start gives an empty string; one that runs but prints no match still
    // gives the bare prefix.
    const CommandResult result = co_await runCommand(corePath(), arguments, kHelperLimit);
    if (!result.started)
        co_return QString();
    // Captures the first non-blank run after "Xray " in the output.
    static const QRegularExpression pattern(QStringLiteral("Xray (\\S+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(result.output));
    co_return QStringLiteral("Xray-core v") + (match.hasMatch() ? match.captured(1) : QString());
}

// ---- identity and autostart ----

QString DesktopBackend::machineId() const
{
    QFile file(m_options.machineIdPath);
    if (file.open(QIODevice::ReadOnly)) {
        // Reads at most 4096 bytes and trims surrounding whitespace.
        const QString id = QString::fromUtf8(file.read(4096)).trimmed();
        // An empty id would give every such machine the same hwid.
        if (!id.isEmpty())
            return id;
    }
    // Fallback when the file is unreadable or empty.
    return QSysInfo::machineHostName();
}

QCoro::Task<DeviceIdentity> DesktopBackend::device()
{
    QPointer<DesktopBackend> self(this);
    // The flag is set before the first await, so a second call made meanwhile skips the cleanup.
    if (!m_cleanedUp) {
        // Only at start-up: later the run directory holds our own live core. What a crashed run
        // left is undone when its owner is gone; markers of an older version name no owner and
        // are undone only when no other zevi process (the window, a terminal) is alive.
        m_cleanedUp = true;
        // A throwing joinRunDirectory leaves this false, so owner-less older markers are left
        // alone.
        bool alone = false;
        try {
            alone = joinRunDirectory();
        } catch (const std::exception &) {
        }
        co_await cleanupAfterCrash(alone);
        // The backend may have been destroyed during cleanup; an empty identity is returned then.
        if (!self)
            co_return DeviceIdentity{};
        if (alone)
            shareRunDirectory();
    }
    DeviceIdentity identity;
    // The first 32 characters of sha256Hex over the salt and the machine id, so the same machine
    // always gives the same hwid.
    identity.hwid = sha256Hex((QString::fromLatin1(kHwidSalt) + machineId()).toUtf8()).left(32);
    identity.os = QStringLiteral("Linux");
    identity.osVersion = osVersion();
    identity.model = QSysInfo::machineHostName();
    identity.version = kProgramVersion;
    co_return identity;
}

void DesktopBackend::setAutoBoot(bool on)
{
    // Relies on homeDirectory; the file sits in the user's XDG autostart folder.
    const QString path = homeDirectory() + QStringLiteral("/.config/autostart/zevi.desktop");
    if (!on) {
        // An entry that is already absent is not an error; a failed removal throws with the errno
        // it left.
        if (QFileInfo::exists(path) && !QFile::remove(path))
            throw FileError(path, QStringLiteral("remove"), errno);
        return;
    }
    // An executablePath option overrides the running binary's own path.
    const QString executable =
        m_options.executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : m_options.executablePath;
    const QString entry = QStringLiteral("[Desktop Entry]\nType=Application\nName=zevi\nExec=") + execField(executable)
                          + u'\n';
    // Replaces any existing entry as a whole, so repeated calls leave one current entry.
    writeFileAtomically(path, entry.toUtf8());
}

}  // namespace zevi
