/*
 * Builds zip archives and .dgst digest text entirely in memory for tests. makeZip writes each
 * entry through libarchive into a preallocated buffer, then trims the buffer to the bytes written.
 * makeDigestFile hex-encodes four hashes of one byte array into labelled lines.
 */
#include "test_zip.h"

#include <QCryptographicHash>

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace zevi::test {

QByteArray makeZip(const QList<ZipEntry> &entries)
{
    std::unique_ptr<archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_zip(writer.get());
    // Room for the largest fixture (the stand-in core) with its headers.
    qsizetype capacity = 1024 * 1024;
    // The buffer never grows, so its size is 1 MiB plus each entry's data plus 1 KiB per entry;
    // two 10-byte files give 1048576 + 2068 = 1050644 bytes.
    for (const ZipEntry &entry : entries)
        capacity += entry.data.size() + 1024;
    QByteArray buffer(capacity, Qt::Uninitialized);
    size_t used = 0;
    // libarchive keeps the archive's written length in used, which the final truncate relies on.
    if (archive_write_open_memory(writer.get(), buffer.data(), size_t(buffer.size()), &used) != ARCHIVE_OK)
        throw std::runtime_error("cannot open the zip writer");

    for (const ZipEntry &item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        const QByteArray name = item.name.toUtf8();
        archive_entry_set_pathname(entry.get(), name.constData());
        archive_entry_set_perm(entry.get(), mode_t(item.mode));
        switch (item.kind) {
        case ZipEntry::Kind::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // Only regular files get a size; directories and links carry no data.
            archive_entry_set_size(entry.get(), item.data.size());
            break;
        case ZipEntry::Kind::directory:
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
            break;
        case ZipEntry::Kind::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.data.constData());
            break;
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(archive_error_string(writer.get()));
        // Empty files skip the data call, and a negative return means libarchive failed.
        if (item.kind == ZipEntry::Kind::file && !item.data.isEmpty()
            && archive_write_data(writer.get(), item.data.constData(), size_t(item.data.size())) < 0)
            throw std::runtime_error(archive_error_string(writer.get()));
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        throw std::runtime_error(archive_error_string(writer.get()));
    // Drops the unused tail of the preallocated buffer.
    buffer.truncate(qsizetype(used));
    return buffer;
}

QByteArray makeDigestFile(const QByteArray &bytes)
{
    const auto hex = [&](QCryptographicHash::Algorithm algorithm) { return QCryptographicHash::hash(bytes, algorithm).toHex(); };
    // Each line is a label, "= ", lowercase hex and a newline.
    return "MD5= " + hex(QCryptographicHash::Md5) + "\nSHA1= " + hex(QCryptographicHash::Sha1) + "\nSHA2-256= "
           + hex(QCryptographicHash::Sha256) + "\nSHA2-512= " + hex(QCryptographicHash::Sha512) + "\n";
}

}  // namespace zevi::test
