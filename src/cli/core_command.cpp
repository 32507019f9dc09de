// `zevi-cli core status` and `zevi-cli core install [--from URL]`.

#include "app/core_setup.h"
#include "cli/commands.h"
#include "core/common/formatting.h"
#include "core/install/core_installer.h"
#include "core/vpn/core_location.h"
#include "platform/app_paths.h"
#include "platform/file_lock.h"
#include "platform/preference_store.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <qcoro/qcorotask.h>

#include <cstdio>
#include <optional>
#include <unistd.h>

namespace zevi::cli {
namespace {

const char kUsage[] = "zevi-cli core status | zevi-cli core install [--from URL]";

QString versionOf(const QString &executable)
{
    QProcess process;
    process.start(executable, {QStringLiteral("version")});
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(1000);
        return {};
    }
    static const QRegularExpression pattern(QStringLiteral("Xray (\\S+)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(process.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

int status()
{
    const CoreLocation location = CoreLocation::find();
    if (!location.found) {
        printLine(QStringLiteral("Ядро Xray не установлено. Установите его: zevi-cli core install").toUtf8());
        return kExitFailure;
    }
    const QString version = versionOf(location.executable);
    const bool geo = QFileInfo(location.assetDir + QStringLiteral("/geoip.dat")).isFile()
                     && QFileInfo(location.assetDir + QStringLiteral("/geosite.dat")).isFile();
    printLine((QStringLiteral("Ядро:    ") + location.executable + QStringLiteral(" (") + describe(location.source)
               + u')').toUtf8());
    printLine((QStringLiteral("Версия:  ") + (version.isEmpty() ? QStringLiteral("не запускается") : version)).toUtf8());
    printLine((QStringLiteral("Geo:     ") + (geo ? location.assetDir : QStringLiteral("не найдены"))).toUtf8());
    return kExitOk;
}

// A line that redraws itself on a terminal; a plain line every tenth otherwise, so that a log
// stays short.
class ProgressPrinter {
public:
    void show(qint64 received, qint64 total)
    {
        const QString amount = total > 0 ? QStringLiteral("%1 из %2 (%3%)")
                                               .arg(formatBytes(received), formatBytes(total))
                                               .arg(received * 100 / total)
                                         : formatBytes(received);
        const QByteArray line = (QStringLiteral("Загрузка ядра: ") + amount).toUtf8();
        if (m_terminal) {
            std::fprintf(stdout, "\r\033[K%s", line.constData());
            std::fflush(stdout);
            m_redrawn = true;
            return;
        }
        const int step = total > 0 ? int(received * 10 / total) : int(received / (1024 * 1024));
        if (step != m_lastStep) {
            m_lastStep = step;
            printLine(line);
        }
    }
    void finish()
    {
        if (m_redrawn)
            std::fputc('\n', stdout);
        m_redrawn = false;
    }

private:
    bool m_terminal = ::isatty(STDOUT_FILENO) == 1;
    bool m_redrawn = false;
    int m_lastStep = -1;
};

// Another zevi process runs a core: the new files are used from its next connect.
bool coreRunningElsewhere()
{
    FileLock lock(runDir() + QStringLiteral("/core.lock"));
    return QFileInfo::exists(runDir()) && !lock.tryLock(FileLock::Mode::exclusive);
}

int install(const std::optional<QString> &from)
{
    CoreInstallOptions options;
    options.mirror = from.value_or(PreferenceStore().text(kCoreMirrorKey).value_or(QString()));
    options.targetDir = userCoreDir();
    CoreInstaller installer(options);
    ProgressPrinter printer;
    QObject::connect(&installer, &CoreInstaller::progress,
                     [&](qint64 received, qint64 total) { printer.show(received, total); });

    auto run = [&]() -> QCoro::Task<std::pair<QString, QString>> {
        try {
            QCoro::Task<QString> installing = installer.install();
            const QString version = co_await std::move(installing);
            co_return std::pair(version, QString());
        } catch (const CoreInstallError &error) {
            co_return std::pair(QString(), error.message());
        }
    };
    const auto [version, failure] = QCoro::waitFor(run());
    printer.finish();
    if (!failure.isEmpty()) {
        printError(failure);
        return kExitFailure;
    }
    QString message = QStringLiteral("Ядро Xray %1 установлено в %2").arg(version, userCoreDir());
    const CoreLocation location = CoreLocation::find();
    if (location.source != CoreSource::user)
        message += QStringLiteral(", но zevi берёт ядро отсюда: %1").arg(location.executable);
    else if (coreRunningElsewhere())
        message += QStringLiteral(". Оно начнёт работать со следующего подключения");
    printLine(message.toUtf8());
    return kExitOk;
}

}  // namespace

int coreCommand(const QStringList &args)
{
    if (args == QStringList{QStringLiteral("status")})
        return status();
    if (!args.isEmpty() && args.first() == QLatin1String("install")) {
        if (args.size() == 1)
            return install(std::nullopt);
        if (args.size() == 3 && args[1] == QLatin1String("--from"))
            return install(args[2]);
        if (args.size() == 2 && args[1].startsWith(QLatin1String("--from=")))
            return install(args[1].mid(7));
    }
    return usageError(QString::fromLatin1(kUsage));
}

}  // namespace zevi::cli
