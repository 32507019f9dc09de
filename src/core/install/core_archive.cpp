#include "core/install/core_archive.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace zevi {
namespace {

const QString kCorrupt = QStringLiteral("Файл ядра повреждён, установка отменена");
const QString kUnsafe = QStringLiteral("Архив ядра содержит недопустимые пути, установка отменена");
const QString kNoCore = QStringLiteral("В архиве нет программы xray, установка отменена");
const QString kNoRoom = QStringLiteral("Недостаточно места на диске для ядра");
const QString kWriteFailed = QStringLiteral("Не удалось записать файлы ядра");

const QStringList kWanted{QStringLiteral("xray"), QStringLiteral("geoip.dat"), QStringLiteral("geosite.dat")};

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;

Reader openZip(const QByteArray &zip)
{
    Reader reader(archive_read_new(), &archive_read_free);
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_memory(reader.get(), zip.constData(), size_t(zip.size())) != ARCHIVE_OK)
        throw CoreInstallError(kCorrupt);
    return reader;
}

// The entry's path when it stays inside the target; refuses everything that could leave it or
// make it point elsewhere.
QString checkedPath(archive_entry *entry, const CoreArchiveLimits &limits)
{
    const char *raw = archive_entry_pathname(entry);
    const QString path = raw ? QString::fromUtf8(raw) : QString();
    if (path.isEmpty() || path.startsWith(u'/') || path.contains(u'\\'))
        throw CoreInstallError(kUnsafe);
    for (const QString &step : path.split(u'/', Qt::SkipEmptyParts)) {
        if (step == QLatin1String(".."))
            throw CoreInstallError(kUnsafe);
    }
    const mode_t type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || archive_entry_symlink(entry) || (type != AE_IFREG && type != AE_IFDIR))
        throw CoreInstallError(kUnsafe);
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > limits.maxEntryBytes)
        throw CoreInstallError(kUnsafe);
    return type == AE_IFDIR ? QString() : path;
}

void writeAll(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw CoreInstallError(errno == ENOSPC || errno == EDQUOT ? kNoRoom : kWriteFailed);
        data += written;
        length -= size_t(written);
    }
}

// Copies the current entry's data into `path`, counting what really arrives: a size in the
// header is only a claim.
void extractEntry(archive *reader, const QString &path, mode_t mode, qint64 maxBytes)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        throw CoreInstallError(kWriteFailed);
    const auto closeFd = std::unique_ptr<int, void (*)(int *)>(new int(fd), [](int *f) {
        ::close(*f);
        delete f;
    });
    qint64 total = 0;
    char buffer[64 * 1024];
    for (;;) {
        const la_ssize_t read = archive_read_data(reader, buffer, sizeof buffer);
        if (read == 0)
            break;
        if (read < 0)
            throw CoreInstallError(kCorrupt);
        total += read;
        if (total > maxBytes)
            throw CoreInstallError(kUnsafe);
        writeAll(fd, buffer, size_t(read));
    }
    if (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)
        throw CoreInstallError(errno == ENOSPC || errno == EDQUOT ? kNoRoom : kWriteFailed);
}

}  // namespace

CoreInstallError::CoreInstallError(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QStringList unpackCoreArchive(const QByteArray &zip, const QString &dir, qint64 freeBytes,
                              const CoreArchiveLimits &limits)
{
    // First pass: every entry is checked and the room the wanted files need is added up.
    qint64 needed = 0;
    bool hasCore = false;
    {
        Reader reader = openZip(zip);
        archive_entry *entry = nullptr;
        int status = ARCHIVE_OK;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            const QString path = checkedPath(entry, limits);
            if (kWanted.contains(path)) {
                hasCore = hasCore || path == kWanted.first();
                needed += archive_entry_size(entry);
            }
            archive_read_data_skip(reader.get());
        }
        if (status != ARCHIVE_EOF)
            throw CoreInstallError(kCorrupt);
    }
    if (!hasCore)
        throw CoreInstallError(kNoCore);
    if (needed > limits.maxTotalBytes)
        throw CoreInstallError(kUnsafe);
    if (needed > freeBytes)
        throw CoreInstallError(kNoRoom);

    QStringList written;
    Reader reader = openZip(zip);
    archive_entry *entry = nullptr;
    int status = ARCHIVE_OK;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        const QString path = checkedPath(entry, limits);
        // A second entry of the same name would overwrite the first after it was counted.
        if (!kWanted.contains(path) || written.contains(path)) {
            archive_read_data_skip(reader.get());
            continue;
        }
        const mode_t mode = path == kWanted.first() ? 0755 : 0644;
        extractEntry(reader.get(), dir + u'/' + path, mode, limits.maxEntryBytes);
        written << path;
    }
    if (status != ARCHIVE_EOF)
        throw CoreInstallError(kCorrupt);
    return written;
}

}  // namespace zevi
