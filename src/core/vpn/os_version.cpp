/*
 * Derives the system's version text from an os-release document. fieldsOf splits the text into
 * KEY=value pairs with shell quoting undone by unquoted, and osVersionOf joins ID and VERSION_ID
 * or falls back to the kernel release. osVersion supplies the file contents and the uname release.
 */
#include "core/vpn/os_version.h"

#include <QFile>
#include <QHash>
#include <QStringList>

#include <sys/utsname.h>

namespace zevi {

namespace {

// A value as the shell would read it: quotes dropped, backslash escapes undone.
QString unquoted(QStringView value)
{
    // Only a value of at least two characters that starts and ends with the same quote is
    // unquoted; anything else is returned as written.
    if (value.size() < 2 || (value.front() != u'"' && value.front() != u'\'') || value.back() != value.front())
        return value.toString();
    const QChar quote = value.front();
    value = value.mid(1, value.size() - 2);
    if (quote == u'\'')
        return value.toString();
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        // A backslash keeps the next character literally: "a\"b" gives a"b. A lone trailing
        // backslash stays.
        if (value[i] == u'\\' && i + 1 < value.size())
            ++i;
        out += value[i];
    }
    return out;
}

QHash<QString, QString> fieldsOf(const QString &document)
{
    QHash<QString, QString> fields;
    for (const QString &rawLine : document.split(u'\n')) {
        const QString line = rawLine.trimmed();
        const qsizetype eq = line.indexOf(u'=');
        // Skips comments and lines with no key before "="; a key given twice keeps its last value.
        if (line.startsWith(u'#') || eq <= 0)
            continue;
        fields.insert(line.left(eq).trimmed(), unquoted(QStringView(line).mid(eq + 1).trimmed()));
    }
    return fields;
}

QString readSmallFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // Reads at most 64 KiB; an unreadable file gives an empty string, which leads to the kernel
    // release.
    return QString::fromUtf8(file.read(64 * 1024));
}

}  // namespace

QString osVersionOf(const QString &osRelease, const QString &kernelRelease)
{
    const QHash<QString, QString> fields = fieldsOf(osRelease);
    const QString version = fields.value(QStringLiteral("VERSION_ID"));
    if (version.isEmpty())
        return kernelRelease;
    // The os-release default when a distribution names no ID.
    const QString id = fields.value(QStringLiteral("ID"), QStringLiteral("linux"));
    // An ID line present but empty also yields "linux": VERSION_ID="1.0" with ID= gives "linux
    // 1.0".
    return (id.isEmpty() ? QStringLiteral("linux") : id) + u' ' + version;
}

QString osVersion()
{
    QString document = readSmallFile(QStringLiteral("/etc/os-release"));
    if (document.isEmpty())
        document = readSmallFile(QStringLiteral("/usr/lib/os-release"));
    utsname system{};
    const QString kernel = ::uname(&system) == 0 ? QString::fromUtf8(system.release) : QString();
    return osVersionOf(document, kernel);
}

}  // namespace zevi
