#pragma once
// Processes a test starts never outlive it, so a failing assertion leaves nothing behind.

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>

namespace zevi::test {

// Killed and reaped when it goes out of scope; killed by the kernel should the test process
// itself die first (a crash, a time-out kill by ctest).
class GuardedProcess : public QProcess {
public:
    GuardedProcess()
    {
        setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    }
    ~GuardedProcess() override
    {
        if (state() != QProcess::NotRunning) {
            kill();
            waitForFinished(5000);
        }
    }

    // The exit code, or -1 when it crashed or did not end within `msecs` (it is killed then).
    int waitForExit(int msecs)
    {
        if (!waitForFinished(msecs)) {
            kill();
            waitForFinished(5000);
            return -1;
        }
        return exitStatus() == QProcess::NormalExit ? exitCode() : -1;
    }
};

// SIGKILLs a process known only by its number (a detached or grandchild process, never one a
// QProcess owns: reaping it here would take its exit status away from the QProcess).
class PidGuard {
public:
    explicit PidGuard(pid_t pid) : m_pid(pid) {}
    PidGuard(const PidGuard &) = delete;
    PidGuard &operator=(const PidGuard &) = delete;
    ~PidGuard()
    {
        if (m_pid > 0 && ::kill(m_pid, SIGKILL) == 0) {
            // Reaps our own child; for anyone else's this fails at once with ECHILD.
            while (::waitpid(m_pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }

private:
    pid_t m_pid;
};

}  // namespace zevi::test
