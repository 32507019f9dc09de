#include "platform/app_paths.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace zevi {

namespace {

// A relative or empty value is ignored, as the XDG rules ask.
QString xdgBase(const char *variable, const char *fallbackUnderHome)
{
    const QString value = qEnvironmentVariable(variable);
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return QDir::cleanPath(value);
    return QDir::cleanPath(QDir::homePath() + QLatin1Char('/') + QLatin1String(fallbackUnderHome));
}

}  // namespace

QString applicationSupportDir()
{
    return xdgBase("XDG_DATA_HOME", ".local/share") + QStringLiteral("/zevi");
}

QString runDir()
{
    return applicationSupportDir() + QStringLiteral("/run");
}

QString configDir()
{
    return xdgBase("XDG_CONFIG_HOME", ".config") + QStringLiteral("/zevi");
}

QString cacheDir()
{
    return xdgBase("XDG_CACHE_HOME", ".cache") + QStringLiteral("/zevi");
}

bool makePrivateDirectory(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    if (QFileInfo(clean).isDir())
        return true;
    const QString parent = QFileInfo(clean).path();
    if (parent != clean && !makePrivateDirectory(parent))
        return false;
    // mkdir applies the umask, which can only take bits away from 0700.
    if (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(clean).isDir();
}

}  // namespace zevi
