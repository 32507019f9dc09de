#pragma once

// Kill-on-scope-exit for processes a test starts, so a failing assertion never leaves one behind.

#include <QProcess>

#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <sys/wait.h>

// Kills the process (if still running) and waits for it.
class ProcessGuard
{
public:
    explicit ProcessGuard(QProcess &process) : process_(process) {}
    ProcessGuard(const ProcessGuard &) = delete;
    ProcessGuard &operator=(const ProcessGuard &) = delete;
    ~ProcessGuard()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

private:
    QProcess &process_;
};

// SIGKILLs a process known only by its number (a detached or grandchild process, never one a
// QProcess owns: reaping it here would take its exit status away from the QProcess).
class PidGuard
{
public:
    explicit PidGuard(pid_t pid = 0) : pid_(pid) {}
    PidGuard(const PidGuard &) = delete;
    PidGuard &operator=(const PidGuard &) = delete;
    ~PidGuard() { reset(); }

    void reset(pid_t pid = 0)
    {
        if (pid_ > 0 && ::kill(pid_, SIGKILL) == 0) {
            // Reaps our own child; for anyone else's this fails at once with ECHILD.
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = pid;
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};
