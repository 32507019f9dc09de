#include "core/vpn/core_location.h"

#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace zevi {
namespace {

const QString kExecutable = QStringLiteral("xray");

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

bool hasGeoFiles(const QString &dir)
{
    return QFileInfo(dir + QStringLiteral("/geoip.dat")).isFile()
           && QFileInfo(dir + QStringLiteral("/geosite.dat")).isFile();
}

CoreLocation at(const QString &executable, CoreSource source, const QStringList &sharedAssetDirs)
{
    const QString dir = QFileInfo(executable).absolutePath();
    CoreLocation location{executable, dir, true, source};
    if (!hasGeoFiles(dir)) {
        for (const QString &shared : sharedAssetDirs) {
            if (hasGeoFiles(shared)) {
                location.assetDir = shared;
                break;
            }
        }
    }
    return location;
}

}  // namespace

QString describe(CoreSource source)
{
    switch (source) {
    case CoreSource::configured:
        return QStringLiteral("папка из ZEVI_CORE_DIR");
    case CoreSource::besideProgram:
        return QStringLiteral("папка core рядом с программой");
    case CoreSource::user:
        return QStringLiteral("установлено zevi");
    case CoreSource::package:
        return QStringLiteral("папка ядра пакета");
    case CoreSource::path:
        return QStringLiteral("найдено в PATH");
    case CoreSource::none:
        break;
    }
    return QStringLiteral("не найдено");
}

QString userCoreDir()
{
    return applicationSupportDir() + QStringLiteral("/core");
}

CoreSearch CoreSearch::standard()
{
    CoreSearch search{qEnvironmentVariable("ZEVI_CORE_DIR"), QCoreApplication::applicationDirPath(),
                      qEnvironmentVariable("PATH")};
    search.userDir = userCoreDir();
    return search;
}

CoreLocation CoreLocation::find(const CoreSearch &search)
{
    // A configured directory is the user's explicit choice: nothing else is tried behind it.
    if (!search.configuredDir.isEmpty()) {
        const QString executable = search.configuredDir + u'/' + kExecutable;
        const bool found = isExecutableFile(executable);
        return {executable, search.configuredDir, found, found ? CoreSource::configured : CoreSource::none};
    }

    const QString besideProgram = search.programDir + QStringLiteral("/core/") + kExecutable;
    QList<std::pair<QString, CoreSource>> candidates{{besideProgram, CoreSource::besideProgram}};
    if (!search.userDir.isEmpty())
        candidates.append({search.userDir + u'/' + kExecutable, CoreSource::user});
    candidates.append({QDir::cleanPath(search.programDir + QStringLiteral("/../lib/zevi/core/") + kExecutable),
                       CoreSource::package});
    for (const QString &dir : search.pathVariable.split(u':', Qt::SkipEmptyParts)) {
        // Relative PATH entries depend on the working directory: never run a core found that way.
        if (QDir::isAbsolutePath(dir))
            candidates.append({dir + u'/' + kExecutable, CoreSource::path});
    }
    for (const auto &[candidate, source] : candidates) {
        if (isExecutableFile(candidate))
            return at(candidate, source, search.sharedAssetDirs);
    }
    return {besideProgram, QFileInfo(besideProgram).absolutePath(), false, CoreSource::none};
}

}  // namespace zevi
