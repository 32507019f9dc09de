#pragma once
// Waiting for child processes without blocking the event loop. QCoro's own process awaitables
// wait their whole time-out for a program that cannot start; these react to the state change,
// which comes at once.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace zevi {

// Something to await that other signals can be connected to.
class Bell : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void rung();
};

// Suspends while the process is in `state`; false when `limit` passed first. A process that is
// destroyed meanwhile counts as having left the state.
QCoro::Task<bool> waitWhileIn(QPointer<QProcess> process, QProcess::ProcessState state,
                              std::optional<std::chrono::milliseconds> limit);

// Terminates the process and waits for it at most `grace`, then kills it without waiting further.
QCoro::Task<> endProcess(QPointer<QProcess> process, std::chrono::milliseconds grace);

// Deletes the object once the process has ended (at once if it has).
void disposeWhenEnded(QProcess *process);

struct CommandResult {
    bool started = false;
    int exitCode = -1;   // -1 unless it exited normally within the limit
    QByteArray output;   // standard output; standard error is discarded
};

// Runs `program` (a name looked up on PATH now, or a path) without a shell. A run that exceeds
// `limit` is killed.
QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments, std::chrono::milliseconds limit);

// The executable for a name on PATH, or the path itself when it contains a slash; empty if none.
QString findProgram(const QString &program);

}  // namespace zevi
