/*
 * Writes and reads the run directory's marker files. pidValue and ownerValue check the text forms,
 * textMap and textMapOf turn saved settings into JSON string objects and back, and ProcessOwner
 * reads start times from /proc so that alive() tells a reused pid apart. ProxyMarker is JSON, and
 * pid markers are two text lines.
 */
#include "core/vpn/run_marker.h"

#include "core/common/json.h"
#include "core/common/text.h"

#include <QCoreApplication>
#include <QFile>

#include <limits>
#include <sys/types.h>

namespace zevi {
namespace {

std::optional<qint64> pidValue(const QByteArray &text)
{
    bool ok = false;
    const qint64 pid = text.trimmed().toLongLong(&ok);
    // Never 0, 1 or a negative number: a signal to those would reach a group or everything.
    if (!ok || pid <= 1 || pid > std::numeric_limits<pid_t>::max())
        return std::nullopt;
    return pid;
}

std::optional<ProcessOwner> ownerValue(const QByteArray &text)
{
    // Exactly two space-separated parts are accepted: "<pid> <start time>".
    const QList<QByteArray> parts = text.trimmed().split(' ');
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<qint64> pid = pidValue(parts[0]);
    bool ok = false;
    const quint64 started = parts[1].toULongLong(&ok);
    if (!pid || !ok)
        return std::nullopt;
    return ProcessOwner{*pid, started};
}

Json textMap(const QMap<QString, QString> &map)
{
    Json object = Json::object();
    for (auto it = map.begin(); it != map.end(); ++it)
        object[toStd(it.key())] = toStd(it.value());
    return object;
}

QMap<QString, QString> textMapOf(const Json &object)
{
    QMap<QString, QString> map;
    if (!object.is_object())
        return map;
    // Non-string values are dropped, so a damaged entry loses only that key.
    for (const auto &[key, value] : object.items()) {
        if (value.is_string())
            map.insert(fromStd(key), fromStd(value.get<std::string>()));
    }
    return map;
}

}  // namespace

ProcessOwner ProcessOwner::current()
{
    const qint64 pid = QCoreApplication::applicationPid();
    // A start time that cannot be read is stored as 0.
    return {pid, startTimeOf(pid).value_or(0)};
}

std::optional<quint64> ProcessOwner::startTimeOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray text = file.readAll();
    // The command name in parentheses may hold blanks and parentheses: count from the last ")".
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // mid(close + 2) skips ") ", so fields[0] is the state, the 3rd field, and fields[19] is the
    // 22nd, the start time.
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Fields from the state (3rd) on; the start time is the 22nd.
    if (fields.size() < 20 || fields[0] == "Z")
        return std::nullopt;
    bool ok = false;
    const quint64 started = fields[19].toULongLong(&ok);
    return ok ? std::optional(started) : std::nullopt;
}

bool ProcessOwner::alive() const
{
    // A vanished process gives nothing, which never equals a stored start time.
    return startTimeOf(pid) == started;
}

QByteArray ProxyMarker::toBytes() const
{
    Json document = Json::object();
    if (owner)
        document["owner"] = {{"pid", owner->pid}, {"started", owner->started}};
    document["gnome"] = textMap(gnome);
    document["kde"] = textMap(kde);
    return QByteArray::fromStdString(dumpJson(document));
}

ProxyMarker ProxyMarker::parse(const QByteArray &bytes)
{
    ProxyMarker marker;
    const std::optional<Json> document = parseJson(std::string_view(bytes.constData(), size_t(bytes.size())));
    if (!document || !document->is_object()) {
        // Any marker that is not a JSON object, such as the older "1", is legacy with empty maps
        // and no owner.
        marker.legacy = true;
        return marker;
    }
    const Json owner = document->value("owner", Json());
    if (owner.is_object() && owner.value("pid", Json()).is_number_integer()
        && owner.value("started", Json()).is_number_unsigned()) {
        // Sent through pidValue, so owner pids of 0, 1, negatives or beyond pid_t are ignored.
        const std::optional<qint64> pid = pidValue(QByteArray::number(owner["pid"].get<qint64>()));
        if (pid)
            marker.owner = ProcessOwner{*pid, owner["started"].get<quint64>()};
    }
    marker.gnome = textMapOf(document->value("gnome", Json()));
    marker.kde = textMapOf(document->value("kde", Json()));
    return marker;
}

QByteArray pidMarker(qint64 pid, const ProcessOwner &owner)
{
    // pid 4242 owned by 100 started at 7000 gives "4242\n100 7000\n".
    return QByteArray::number(pid) + '\n' + QByteArray::number(owner.pid) + ' ' + QByteArray::number(owner.started)
           + '\n';
}

PidMarker PidMarker::parse(const QByteArray &bytes)
{
    // Only the first 256 bytes are read. An older one-line marker "4242\n" splits into "4242" and
    // "", and the empty second line leaves owner empty.
    const QList<QByteArray> lines = bytes.left(256).split('\n');
    PidMarker marker;
    marker.pid = pidValue(lines.value(0));
    if (lines.size() > 1)
        marker.owner = ownerValue(lines[1]);
    return marker;
}

}  // namespace zevi
