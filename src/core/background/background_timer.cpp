#include "core/background/background_timer.h"

#include "core/vpn/child_process.h"

namespace zevi {

using namespace std::chrono_literals;

bool backgroundWanted(const AppSettings &settings)
{
    return settings.updateOnLaunch || settings.pushEnabled;
}

QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool on)
{
    const QString systemctl = findProgram(QStringLiteral("systemctl"));
    if (systemctl.isEmpty())
        co_return BackgroundTimerState::noSystemd;
    const QStringList arguments{QStringLiteral("--user"), on ? QStringLiteral("enable") : QStringLiteral("disable"),
                                QStringLiteral("--now"), QString::fromLatin1(kBackgroundTimerUnit)};
    QCoro::Task<CommandResult> switching = runCommand(systemctl, arguments, 20s);
    const CommandResult result = co_await std::move(switching);
    if (result.exitCode == 0)
        co_return on ? BackgroundTimerState::enabled : BackgroundTimerState::disabled;
    // Without a user manager (no session bus, a container) systemctl cannot be asked at all.
    const QStringList probe{QStringLiteral("--user"), QStringLiteral("is-system-running")};
    QCoro::Task<CommandResult> asking = runCommand(systemctl, probe, 10s);
    const CommandResult manager = co_await std::move(asking);
    co_return manager.output.trimmed().isEmpty() || manager.output.contains("offline")
        ? BackgroundTimerState::noSystemd
        : BackgroundTimerState::failed;
}

}  // namespace zevi
