#pragma once

// Where the stand-in core was built, and a way to make it the `xray` of a core directory.

#include <QDir>
#include <QFile>
#include <QString>

inline QString fakeCorePath()
{
    return QStringLiteral(ZEVI_FAKE_CORE);
}

// Links <dir>/xray to the stand-in core (creating dir); false when that failed.
inline bool placeFakeCore(const QString &dir)
{
    const QString target = dir + QStringLiteral("/xray");
    QFile::remove(target);
    return QDir().mkpath(dir) && QFile::link(fakeCorePath(), target);
}
