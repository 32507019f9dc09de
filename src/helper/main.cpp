// zevi-core-helper: runs the core as the administrator for VPN mode, for one session of the
// program that started it through pkexec. It talks over its standard input and output only:
//
//   in:  "start <config path>"  start the core (a running one is stopped first)
//        "stop"                 stop the core
//   out: "ready"                the arguments were accepted
//        "started <pid>" | "stopped" | "error <reason>"   one answer per command, in order
//        "out <line>"           a line the core printed
//        "exited <code>"        the core ended on its own (-1: by a signal)
//
// When its input closes (the program quit, crashed or was killed) or it is signalled, it stops
// the core and exits, so a root core never outlives the program. No shell is run anywhere.
//
// Usage: zevi-core-helper <core executable> <asset directory> <run directory>

#include "core_helper.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace zevi::helper;

constexpr int kGraceMs = 3000;
constexpr size_t kMaxOutputLine = 16 * 1024;

int g_signalPipe[2] = {-1, -1};

void onSignal(int number)
{
    const int saved = errno;
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void reply(const std::string &line)
{
    std::string text = line + '\n';
    const char *data = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(STDOUT_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;  // the program is gone; the closed input ends us next
        data += written;
        left -= size_t(written);
    }
}

void sleepMs(int ms)
{
    timespec pause{0, long(ms) * 1000000L};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

uid_t invokingUser()
{
    // pkexec names the user who asked; run without it, the helper serves its own user.
    if (::getuid() == 0) {
        if (const char *uid = std::getenv("PKEXEC_UID")) {
            char *end = nullptr;
            const unsigned long value = std::strtoul(uid, &end, 10);
            if (end && *end == '\0' && end != uid)
                return uid_t(value);
        }
    }
    return ::getuid();
}

class Helper {
public:
    Helper(std::string core, FileIdentity identity, std::string assets, std::string runDir, uid_t owner)
        : m_core(std::move(core)), m_identity(identity), m_assets(std::move(assets)), m_runDir(std::move(runDir)),
          m_owner(owner)
    {
    }

    int run()
    {
        reply("ready");
        std::string input;
        for (;;) {
            pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {g_signalPipe[0], POLLIN, 0}, {m_output, POLLIN, 0}};
            const nfds_t count = m_output >= 0 ? 3 : 2;
            if (::poll(fds, count, -1) < 0) {
                if (errno == EINTR)
                    continue;
                break;
            }
            if (fds[1].revents & POLLIN) {
                char signals[16];
                const ssize_t got = ::read(g_signalPipe[0], signals, sizeof signals);
                for (ssize_t i = 0; i < got; ++i) {
                    if (signals[i] != SIGCHLD)
                        return finish();
                }
                reapOnItsOwn();
            }
            if (count == 3 && (fds[2].revents & (POLLIN | POLLHUP)))
                forwardOutput(false);
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buffer[4096];
                const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0)
                    return finish();
                input.append(buffer, size_t(got));
                for (size_t newline; (newline = input.find('\n')) != std::string::npos;) {
                    handle(input.substr(0, newline));
                    input.erase(0, newline + 1);
                }
                if (input.size() > kMaxLine) {
                    reply("error line too long");
                    input.clear();
                }
            }
        }
        return finish();
    }

private:
    void handle(const std::string &line)
    {
        const Command command = parseCommand(line);
        switch (command.kind) {
        case Command::Kind::stop:
            stopCore();
            reply("stopped");
            return;
        case Command::Kind::start:
            start(command.argument);
            return;
        case Command::Kind::invalid:
            reply("error " + command.error);
            return;
        }
    }

    void start(const std::string &config)
    {
        if (auto refused = checkConfig(config, m_runDir, m_owner)) {
            reply("error " + *refused);
            return;
        }
        FileIdentity now;
        if (checkCoreExecutable(m_core, &now) || !(now == m_identity)) {
            reply("error core changed since the helper started");
            return;
        }
        stopCore();
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            reply("error cannot create a pipe");
            return;
        }
        const std::string asset = "XRAY_LOCATION_ASSET=" + m_assets;
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) {
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            reply("error cannot start the core");
            return;
        }
        if (child == 0) {
            // Should the helper die without cleaning up, the core goes with it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(127);
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(pipeFds[1], STDOUT_FILENO) < 0
                || ::dup2(pipeFds[1], STDERR_FILENO) < 0)
                ::_exit(127);
            const char *const argv[] = {m_core.c_str(), "run", "-c", config.c_str(), nullptr};
            const char *const envp[] = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                        asset.c_str(), nullptr};
            ::execve(m_core.c_str(), const_cast<char *const *>(argv), const_cast<char *const *>(envp));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        ::fcntl(pipeFds[0], F_SETFL, ::fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK);
        m_output = pipeFds[0];
        m_pid = child;
        reply("started " + std::to_string(child));
    }

    // Forwards whole lines; at the end (or for an endless line) whatever is left too.
    void forwardOutput(bool drain)
    {
        if (m_output < 0)
            return;
        for (;;) {
            char buffer[4096];
            const ssize_t got = ::read(m_output, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && errno == EAGAIN && !drain)
                return;
            if (got <= 0) {  // the end, or (draining) nothing more for now: a child of the core may hold it
                ::close(m_output);
                m_output = -1;
                break;
            }
            m_pending.append(buffer, size_t(got));
            sendLines();
            if (!drain)
                return;
        }
        if (!m_pending.empty())
            reply("out " + m_pending);
        m_pending.clear();
    }

    void sendLines()
    {
        for (size_t newline; (newline = m_pending.find('\n')) != std::string::npos;) {
            std::string line = m_pending.substr(0, newline);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            reply("out " + line);
            m_pending.erase(0, newline + 1);
        }
        if (m_pending.size() > kMaxOutputLine) {
            reply("out " + m_pending);
            m_pending.clear();
        }
    }

    static int codeOf(int status)
    {
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void reapOnItsOwn()
    {
        if (m_pid <= 0)
            return;
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) != m_pid)
            return;
        m_pid = -1;
        forwardOutput(true);
        reply("exited " + std::to_string(codeOf(status)));
    }

    void stopCore()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int waited = 0; waited < kGraceMs && !ended; waited += 20) {
            ended = ::waitpid(m_pid, &status, WNOHANG) == m_pid;
            if (!ended)
                sleepMs(20);
        }
        if (!ended) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
        }
        m_pid = -1;
        forwardOutput(true);
    }

    int finish()
    {
        stopCore();
        return 0;
    }

    const std::string m_core;
    const FileIdentity m_identity;
    const std::string m_assets;
    const std::string m_runDir;
    const uid_t m_owner;
    pid_t m_pid = -1;
    int m_output = -1;
    std::string m_pending;
};

}  // namespace

int main(int argc, char *argv[])
{
    ::umask(077);
    ::signal(SIGPIPE, SIG_IGN);
    if (::chdir("/") != 0)
        return 2;
    if (argc != 4) {
        reply("error usage: zevi-core-helper CORE ASSET-DIR RUN-DIR");
        return 2;
    }
    const uid_t owner = invokingUser();
    FileIdentity identity;
    std::optional<std::string> refused = checkCoreExecutable(argv[1], &identity);
    if (!refused)
        refused = checkAssetDirectory(argv[2]);
    if (!refused)
        refused = checkRunDirectory(argv[3], owner);
    if (refused) {
        reply("error " + *refused);
        return 2;
    }

    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 2;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP})
        ::sigaction(number, &action, nullptr);

    Helper helper(argv[1], identity, argv[2], argv[3], owner);
    return helper.run();
}
