// zevi-cli: zevi's command-line tool.

#include "cli/commands.h"

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <map>

namespace {

const char kHelp[] = R"(zevi-cli - zevi from the command line

Diagnostics (pure: no network, no files besides the input, no state):
  zevi-cli parse [FILE]     servers found in a subscription body or pasted text,
                            as one JSON array (FILE or standard input; "-" = stdin)
  zevi-cli deeplink TEXT    what an application link (zevi:, happ:, incy:) carries
  zevi-cli params [FILE]    provider parameters found in a subscription body, as JSON
  zevi-cli routing TEXT     the decoded routing header, as JSON (null when none)
  zevi-cli config [--settings FILE] [--routing TEXT] [--params FILE] [--ping] [FILE]
                            the core configuration built for one stored server source

Each prints one line of UTF-8. Exit codes: 0 done, 1 input rejected, 2 wrong arguments.

Background work (uses the window's data; prints nothing, exits 0 even when a step failed):
  zevi-cli background       refresh the subscriptions that are due, fetch the remote
                            configuration, show its notifications, report statistics
)";

}  // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.isEmpty() || args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        std::fputs(kHelp, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? zevi::cli::kExitUsage : zevi::cli::kExitOk;
    }

    const std::map<QString, std::function<int(const QStringList &)>> commands = {
        {QStringLiteral("parse"), zevi::cli::parseCommand},
        {QStringLiteral("deeplink"), zevi::cli::deeplinkCommand},
        {QStringLiteral("params"), zevi::cli::paramsCommand},
        {QStringLiteral("routing"), zevi::cli::routingCommand},
        {QStringLiteral("config"), zevi::cli::configCommand},
        {QStringLiteral("background"), zevi::cli::backgroundCommand},
    };
    const QString name = args.takeFirst();
    const auto command = commands.find(name);
    if (command == commands.end()) {
        zevi::cli::printError(QStringLiteral("zevi-cli: unknown command \"%1\"").arg(name));
        std::fputs(kHelp, stderr);
        return zevi::cli::kExitUsage;
    }
    return command->second(args);
}
