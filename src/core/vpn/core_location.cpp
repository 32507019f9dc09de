#include "core/vpn/core_location.h"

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

CoreLocation at(const QString &executable, const QStringList &sharedAssetDirs)
{
    const QString dir = QFileInfo(executable).absolutePath();
    CoreLocation location{executable, dir, true};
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

CoreSearch CoreSearch::standard()
{
    return {qEnvironmentVariable("ZEVI_CORE_DIR"), QCoreApplication::applicationDirPath(),
            qEnvironmentVariable("PATH")};
}

CoreLocation CoreLocation::find(const CoreSearch &search)
{
    // A configured directory is the user's explicit choice: nothing else is tried behind it.
    if (!search.configuredDir.isEmpty()) {
        const QString executable = search.configuredDir + u'/' + kExecutable;
        return {executable, search.configuredDir, isExecutableFile(executable)};
    }

    const QString besideProgram = search.programDir + QStringLiteral("/core/") + kExecutable;
    QStringList candidates{besideProgram,
                           QDir::cleanPath(search.programDir + QStringLiteral("/../lib/zevi/core/") + kExecutable)};
    for (const QString &dir : search.pathVariable.split(u':', Qt::SkipEmptyParts)) {
        // Relative PATH entries depend on the working directory: never run a core found that way.
        if (QDir::isAbsolutePath(dir))
            candidates << dir + u'/' + kExecutable;
    }
    for (const QString &candidate : candidates) {
        if (isExecutableFile(candidate))
            return at(candidate, search.sharedAssetDirs);
    }
    return {besideProgram, QFileInfo(besideProgram).absolutePath(), false};
}

}  // namespace zevi
