#pragma once
// Unpacks the core's release zip (read with libarchive) into a directory. The whole archive is
// checked before a byte is written: an entry with an absolute path, a ".." step, a link, a device
// or a size beyond the limit refuses the archive. Only the files the core needs are written.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace zevi {

// The message is a finished Russian sentence.
class CoreInstallError : public std::runtime_error {
public:
    explicit CoreInstallError(const QString &message);
    const QString &message() const { return m_message; }

private:
    QString m_message;
};

struct CoreArchiveLimits {
    qint64 maxEntryBytes = 256LL * 1024 * 1024;
    qint64 maxTotalBytes = 512LL * 1024 * 1024;  // of the files written
};

// Writes xray (mode 0755) and geoip.dat, geosite.dat when present (0644) from the archive's top
// level into `dir`, which must exist. Returns the names written. Fails with CoreInstallError.
// `freeBytes` is what the disk under `dir` has room for; less than the files need is refused.
QStringList unpackCoreArchive(const QByteArray &zip, const QString &dir, qint64 freeBytes,
                              const CoreArchiveLimits &limits = {});

}  // namespace zevi
