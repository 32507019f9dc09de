#include "cli/commands.h"

namespace zevi::cli {

int configCommand(const QStringList &)
{
    return usageError(QStringLiteral("zevi-cli config [--settings FILE] [--routing TEXT] [--params FILE] [--ping] [FILE]"));
}

}  // namespace zevi::cli
