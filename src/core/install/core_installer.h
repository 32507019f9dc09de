#pragma once
// Downloads the official Xray-core release (or the same files from a mirror) into the user's core
// directory: the zip for this machine and its .dgst, the SHA2-256 line checked, the files unpacked
// beside the target, the new `xray version` run, and the directory swapped in with one rename. A
// failed or interrupted installation leaves the old core as it was.

#include "core/install/core_archive.h"
#include "features/subscription/data/doh_resolver.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>

namespace zevi {

class HttpClient;

inline const QString kOfficialCoreBase = QStringLiteral("https://github.com/XTLS/Xray-core/releases/latest/download/");

// The release file for a machine name as `uname -m` gives it; empty when there is none.
QString coreArchiveName(const QString &machine);
// This machine's, by uname.
QString currentMachine();

// The SHA2-256 digest (lower-case hex) in a release's .dgst file; empty when it names none.
QByteArray sha256FromDigestFile(const QByteArray &text);

// The base address with a trailing slash: empty means the official one. Fails with
// CoreInstallError unless it is an https address.
QString coreDownloadBase(const QString &mirror);

struct CoreInstallOptions {
    QString mirror;     // another base address serving the same file names; empty: the official
    QString targetDir;  // where the core lives once installed
    QString machine = currentMachine();
    qint64 maxDownloadBytes = 100LL * 1024 * 1024;
    std::chrono::milliseconds connectTimeout{15000};
    std::chrono::milliseconds receiveTimeout{30000};
    DohOptions doh;
};

class CoreInstaller : public QObject {
    Q_OBJECT
public:
    explicit CoreInstaller(CoreInstallOptions options, QObject *parent = nullptr);
    ~CoreInstaller() override;

    // The installed version number (as `xray version` prints it). Fails with CoreInstallError;
    // only one installation at a time per user, across processes.
    QCoro::Task<QString> install();
    // Ends a running installation; install() then fails with "Установка ядра отменена".
    void cancel();

    // The newest release's version number, from where the address of the official download
    // redirects to; empty when it cannot be told (a mirror that serves the files directly, no
    // network). Never fails.
    static QCoro::Task<QString> newestVersion(CoreInstallOptions options);

signals:
    // The zip's bytes so far and its length (-1 unknown); never goes backwards.
    void progress(qint64 received, qint64 total);

private:
    QCoro::Task<QByteArray> download(QString url, bool watched);

    CoreInstallOptions m_options;
    QPointer<HttpClient> m_client;
    bool m_cancelled = false;
    qint64 m_shown = -1;
};

}  // namespace zevi
