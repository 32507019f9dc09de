#pragma once

// Where the stand-in core was built, and a way to make it the `xray` of a core directory.

#include <QDir>
#include <QProcessEnvironment>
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

// Writes <dir>/xray as a script that runs the stand-in core with the FAKE_CORE_* switches set now:
// for a core started by the helper, which hands the core a fixed environment.
inline bool placeFakeCoreScript(const QString &dir)
{
    QByteArray script = "#!/bin/sh\n";
    for (const QString &entry : QProcessEnvironment::systemEnvironment().toStringList()) {
        if (!entry.startsWith(QStringLiteral("FAKE_CORE_")))
            continue;
        const qsizetype equals = entry.indexOf(u'=');
        QString value = entry.mid(equals + 1);
        value.replace(u'\'', QStringLiteral("'\\''"));
        script += "export " + entry.left(equals).toUtf8() + "='" + value.toUtf8() + "'\n";
    }
    script += "exec '" + fakeCorePath().toUtf8() + "' \"$@\"\n";
    const QString target = dir + QStringLiteral("/xray");
    QFile::remove(target);
    QFile file(target);
    if (!QDir().mkpath(dir) || !file.open(QIODevice::WriteOnly) || file.write(script) != script.size())
        return false;
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                               | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

