#include "core/vpn/child_process.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

namespace zevi {

using namespace std::chrono_literals;

QCoro::Task<bool> waitWhileIn(QPointer<QProcess> process, QProcess::ProcessState state,
                              std::optional<std::chrono::milliseconds> limit)
{
    QElapsedTimer clock;
    clock.start();
    while (process && process->state() == state) {
        std::chrono::milliseconds left{-1};
        if (limit) {
            left = *limit - std::chrono::milliseconds(clock.elapsed());
            if (left <= 0ms)
                co_return false;
        }
        // A fresh receiver per round: QCoro resumes through a queued call, and a second signal
        // queued before that must not reach an awaiter that is gone (it dies with the receiver).
        Bell wake;
        QObject::connect(process.data(), &QProcess::stateChanged, &wake, &Bell::rung);
        // Also when the process object goes away, so the wait cannot hang on a dead object.
        QObject::connect(process.data(), &QObject::destroyed, &wake, &Bell::rung);
        co_await qCoro(&wake, &Bell::rung, left);
    }
    co_return true;
}

QCoro::Task<> endProcess(QPointer<QProcess> process, std::chrono::milliseconds grace)
{
    if (!process || process->state() == QProcess::NotRunning)
        co_return;
    process->terminate();
    // g++ 12 miscompiles a co_await inside a condition: the result goes through a variable.
    const std::optional<std::chrono::milliseconds> limit = grace;
    const bool ended = co_await waitWhileIn(process, QProcess::Running, limit);
    if (!ended && process)
        process->kill();
}

void disposeWhenEnded(QProcess *process)
{
    if (!process)
        return;
    if (process->state() == QProcess::NotRunning)
        process->deleteLater();
    else
        QObject::connect(process, &QProcess::finished, process, &QObject::deleteLater);
}

QString findProgram(const QString &program)
{
    if (program.contains(u'/'))
        return QFileInfo(program).isFile() ? program : QString();
    return QStandardPaths::findExecutable(program);
}

QCoro::Task<CommandResult> runCommand(QString program, QStringList arguments, std::chrono::milliseconds limit)
{
    CommandResult result;
    const QString path = findProgram(program);
    if (path.isEmpty())
        co_return result;
    QProcess process;
    const QPointer<QProcess> watched(&process);
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(path, arguments, QIODevice::ReadOnly);
    QElapsedTimer clock;
    clock.start();
    const std::optional<std::chrono::milliseconds> startLimit = limit;
    co_await waitWhileIn(watched, QProcess::Starting, startLimit);
    if (process.state() != QProcess::Running) {
        if (process.state() == QProcess::Starting)
            process.kill();
        co_return result;
    }
    result.started = true;
    const std::optional<std::chrono::milliseconds> runLimit =
        std::max(0ms, limit - std::chrono::milliseconds(clock.elapsed()));
    const bool ended = co_await waitWhileIn(watched, QProcess::Running, runLimit);
    if (!ended) {
        process.kill();
        const std::optional<std::chrono::milliseconds> killLimit = 1s;
        co_await waitWhileIn(watched, QProcess::Running, killLimit);
        co_return result;
    }
    result.output = process.readAllStandardOutput();
    if (process.exitStatus() == QProcess::NormalExit)
        result.exitCode = process.exitCode();
    co_return result;
}

}  // namespace zevi
