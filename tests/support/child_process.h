#pragma once
// A program started by a test and killed when the guard goes out of scope, on every path.

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>
#include <sys/prctl.h>

namespace zevi::test {

class ChildProcess {
public:
    // Standard output and error go to `logPath`.
    ChildProcess(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                 const QString &logPath)
        : m_logPath(logPath)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(logPath);
        // Also when the test process itself dies (a crash, a time-out kill by ctest).
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start(program, arguments);
        m_process.waitForStarted(5000);
    }

    ~ChildProcess() { stop(); }

    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    bool running() const { return m_process.state() == QProcess::Running; }

    // The exit code, or -1 when it did not end within `msecs` (it is killed then) or crashed.
    int waitForExit(int msecs)
    {
        if (!m_process.waitForFinished(msecs)) {
            stop();
            return -1;
        }
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString log() const
    {
        QFile file(m_logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QString m_logPath;
    QProcess m_process;
};

}  // namespace zevi::test
