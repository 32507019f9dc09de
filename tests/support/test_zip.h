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

}  // namespace zevi::test
