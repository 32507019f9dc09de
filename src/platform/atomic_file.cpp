#include "platform/atomic_file.h"

#include "platform/app_paths.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zevi {

namespace {

QString describe(const QString &path, const QString &action, int errorNumber)
{
    return QStringLiteral("%1 %2: %3").arg(action, path, QString::fromLocal8Bit(std::strerror(errorNumber)));
}

bool writeAll(int fd, const QByteArray &bytes)
{
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        left -= written;
    }
    return true;
}

// Makes the rename itself durable; a failure here does not undo a completed write.
void syncDirectory(const QByteArray &directory)
{
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

FileError::FileError(const QString &path, const QString &action, int errorNumber)
    : std::runtime_error(describe(path, action, errorNumber).toStdString())
    , m_path(path)
    , m_errorNumber(errorNumber)
{
}

void writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QFileInfo target(path);
    const QString directory = target.absolutePath();
    errno = 0;
    if (!makePrivateDirectory(directory))
        throw FileError(directory, QStringLiteral("cannot create directory"), errno ? errno : ENOTDIR);

    const QByteArray targetName = QFile::encodeName(target.absoluteFilePath());
    QByteArray temporaryName = QFile::encodeName(directory + QStringLiteral("/.") + target.fileName()
                                                 + QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600, so the content is private from the first byte.
    const int fd = ::mkostemp(temporaryName.data(), O_CLOEXEC);
    if (fd < 0)
        throw FileError(path, QStringLiteral("cannot create a temporary file for"), errno);

    const auto fail = [&](const char *action) {
        const int error = errno;
        ::unlink(temporaryName.constData());
        throw FileError(path, QString::fromLatin1(action), error);
    };
    if (::fchmod(fd, 0600) != 0 || !writeAll(fd, bytes) || ::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        fail("cannot write");
    }
    if (::close(fd) != 0)
        fail("cannot write");
    if (::rename(temporaryName.constData(), targetName.constData()) != 0)
        fail("cannot replace");
    syncDirectory(QFile::encodeName(directory));
}

std::optional<QByteArray> readFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(path, QStringLiteral("cannot open"), errno);
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw FileError(path, QStringLiteral("cannot read"), error);
        }
        if (got == 0)
            break;
        content.append(buffer, got);
    }
    ::close(fd);
    return content;
}

QString keptAsidePath(const QString &path)
{
    return path + QStringLiteral(".unreadable");
}

bool keepAside(const QString &path, const std::optional<QByteArray> &content)
{
    // An empty file holds nothing to save, and copying it would replace an older, useful copy.
    if (content && content->trimmed().isEmpty())
        return true;
    const QString aside = keptAsidePath(path);
    if (content) {
        try {
            writeFileAtomically(aside, *content);
            return true;
        } catch (const FileError &) {
            // No room for a copy: moving the file needs none.
        }
    }
    const QByteArray from = QFile::encodeName(path);
    const QByteArray to = QFile::encodeName(aside);
    if (::rename(from.constData(), to.constData()) != 0)
        return false;
    ::chmod(to.constData(), 0600);
    return true;
}

}  // namespace zevi
