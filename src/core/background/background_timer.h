#pragma once
// The systemd user timer that runs `zevi-cli background` every hour. zevi enables it while the
// user wants automatic subscription updates or notifications and disables it when both are off,
// so the background work runs without the user writing unit files. `systemctl` is looked up on
// PATH at call time; without it the window does the work only while it is open.

#include "features/settings/app_settings.h"

#include <qcoro/qcorotask.h>

namespace zevi {

inline constexpr char kBackgroundTimerUnit[] = "zevi-background.timer";

enum class BackgroundTimerState {
    enabled,
    disabled,
    noSystemd,  // no systemctl, or no user service manager to talk to
    failed,     // systemd answered with an error, e.g. the unit is not installed
};

// Whether the settings ask for the background work.
bool backgroundWanted(const AppSettings &settings);

// `systemctl --user enable --now` or `disable --now` of the timer. Never fails.
QCoro::Task<BackgroundTimerState> setBackgroundTimer(bool on);

}  // namespace zevi
