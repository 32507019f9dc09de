#pragma once
// The subcommands of zevi-cli. Each returns the process exit code.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace zevi::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

// Output helpers: one line of UTF-8 ended by a newline.
void printLine(const QByteArray &utf8);
void printError(const QString &message);
int usageError(const QString &usage);

// The whole of FILE, or of standard input when the path is empty or "-"; nothing when unreadable
// (a message has been printed then).
std::optional<QByteArray> readInput(const QString &path);

int parseCommand(const QStringList &args);
int deeplinkCommand(const QStringList &args);
int paramsCommand(const QStringList &args);
int routingCommand(const QStringList &args);
int configCommand(const QStringList &args);
int backgroundCommand(const QStringList &args);

// Commands on the user's data, through the window's controller.
int importCommand(const QStringList &args);
int listCommand(const QStringList &args);
int updateCommand(const QStringList &args);
int pingCommand(const QStringList &args);
int selectCommand(const QStringList &args);
int removeSubscriptionCommand(const QStringList &args);
int connectCommand(const QStringList &args);

// The core: where it is, and its installation or update.
int coreCommand(const QStringList &args);

}  // namespace zevi::cli
