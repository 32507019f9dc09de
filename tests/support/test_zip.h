#pragma once
// Zip archives made in memory with libarchive's writer, so that tests never carry binary
// fixtures: regular files, directories and symbolic links under any name, hostile ones included.

#include <QByteArray>
#include <QList>
#include <QString>

namespace zevi::test {

struct ZipEntry {
    enum class Kind { file, directory, symlink };

    QString name;
    QByteArray data;  // a file's contents, or a link's target
    Kind kind = Kind::file;
    int mode = 0644;
};

QByteArray makeZip(const QList<ZipEntry> &entries);

// A release's .dgst file for these bytes, as the core's release host writes it (MD5, SHA1,
// SHA2-256 and SHA2-512 lines).
QByteArray makeDigestFile(const QByteArray &bytes);

}  // namespace zevi::test
