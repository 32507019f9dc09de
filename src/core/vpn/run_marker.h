#pragma once
// What the run directory's marker files record, so that the next start of the program can put
// things back after a crash: which process owns a marker (its pid and start time, so a reused
// pid is not mistaken for it) and the desktop proxy settings as they were before we changed them.

#include <QByteArray>
#include <QMap>
#include <QString>

#include <optional>

namespace zevi {

struct ProcessOwner {
    qint64 pid = 0;
    quint64 started = 0;  // clock ticks after boot, field 22 of /proc/<pid>/stat

    static ProcessOwner current();
    // The start time of a live process, nothing when there is none with that pid.
    static std::optional<quint64> startTimeOf(qint64 pid);
    // True while this very process (not merely one with the same pid) still runs.
    bool alive() const;
    bool operator==(const ProcessOwner &) const = default;
};

// "proxy.flag": the owner and every desktop setting we change, with the value it had before.
struct ProxyMarker {
    std::optional<ProcessOwner> owner;
    // "schema key" -> the value as `gsettings get` printed it
    QMap<QString, QString> gnome;
    // kioslaverc key of "Proxy Settings" -> its value before, "" when it had none
    QMap<QString, QString> kde;
    // Written by an older version ("1"): nothing saved, the proxy mode goes back to "none".
    bool legacy = false;

    QByteArray toBytes() const;
    static ProxyMarker parse(const QByteArray &bytes);
};

// "core.pid" and "ping-N.pid": the process on the first line, its owner on the second
// ("<pid> <start time>"); an older marker has only the first line.
QByteArray pidMarker(qint64 pid, const ProcessOwner &owner);
struct PidMarker {
    std::optional<qint64> pid;
    std::optional<ProcessOwner> owner;
    static PidMarker parse(const QByteArray &bytes);
};

}  // namespace zevi
