/*
 * Terminal input and output for zevi-cli. Standard output is flushed after every line, so a reader
 * on a pipe sees each line at once. Errors go to standard error, which C leaves unbuffered.
 */
#include "cli/commands.h"

#include <QFile>

#include <cstdio>

namespace zevi::cli {

void printLine(const QByteArray &utf8)
{
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void printError(const QString &message)
{
    const QByteArray utf8 = message.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
    std::fputc('\n', stderr);
}

int usageError(const QString &usage)
{
    printError(QStringLiteral("usage: ") + usage);
    return kExitUsage;
}

std::optional<QByteArray> readInput(const QString &path)
{
    QFile file;
    // An empty path or "-" reads standard input. Any other path is opened as a file.
    const bool opened = (path.isEmpty() || path == QLatin1String("-"))
        ? file.open(stdin, QIODevice::ReadOnly)
        : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        printError(QStringLiteral("zevi-cli: cannot read %1: %2").arg(path, file.errorString()));
        // The message names the path, so an unreadable standard input shows an empty name.
        return std::nullopt;
    }
    return file.readAll();
}

}  // namespace zevi::cli
