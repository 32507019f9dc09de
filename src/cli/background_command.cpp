// `zevi-cli background`: one run of the work a scheduler (a systemd timer, cron) may start while
// the window is closed.

#include "cli/commands.h"
#include "core/background/background_work.h"

#include <qcoro/qcorotask.h>

namespace zevi::cli {

int backgroundCommand(const QStringList &args)
{
    if (!args.isEmpty())
        return usageError(QStringLiteral("zevi-cli background"));
    BackgroundWork work;
    QCoro::waitFor(work.run());
    // Failures were logged; the scheduler is told the run went well either way, so it keeps the
    // schedule instead of retrying at once.
    return kExitOk;
}

}  // namespace zevi::cli
