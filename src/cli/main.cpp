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

Your subscriptions and connection (the window's data and rules; messages in Russian;
exit 0 done, 1 a failure to see, 2 wrong arguments):
  zevi-cli import [--yes] TEXT
                            add a subscription address, application link or share links;
                            --yes gives the data-processing consent without asking
  zevi-cli list [--json]    subscriptions and their servers; * marks the selected server
  zevi-cli update [--all]   refresh the subscriptions that are due, or every one
  zevi-cli ping             measure every server and print the latencies
  zevi-cli select ID|NUMBER choose a server (NUMBER as in `list`)
  zevi-cli remove-subscription ID|NUMBER
                            delete a subscription (NUMBER as in `list`)
  zevi-cli connect [ID|NUMBER]
                            connect in the mode of the settings; prints the status and speeds
                            every second; Ctrl-C disconnects and restores the desktop proxy

The core (Xray-core, which does the tunnelling):
  zevi-cli core status      the core in use: its path, version and geo files; exit 1 when none
  zevi-cli core install [--from URL]
                            download, check and install the newest core for this computer
                            into ~/.local/share/zevi/core (or update it); --from takes another
                            https base address serving the same release files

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
        {QStringLiteral("import"), zevi::cli::importCommand},
        {QStringLiteral("list"), zevi::cli::listCommand},
        {QStringLiteral("update"), zevi::cli::updateCommand},
        {QStringLiteral("ping"), zevi::cli::pingCommand},
        {QStringLiteral("select"), zevi::cli::selectCommand},
        {QStringLiteral("remove-subscription"), zevi::cli::removeSubscriptionCommand},
        {QStringLiteral("connect"), zevi::cli::connectCommand},
        {QStringLiteral("core"), zevi::cli::coreCommand},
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
