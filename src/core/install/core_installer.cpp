#include "core/install/core_installer.h"

#include "core/vpn/child_process.h"
#include "platform/app_paths.h"
#include "platform/file_lock.h"
#include "platform/http_client.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStorageInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/utsname.h>

namespace zevi {
namespace {

using namespace std::chrono_literals;

const QString kCancelled = QStringLiteral("Установка ядра отменена");
const QString kCorrupt = QStringLiteral("Файл ядра повреждён, установка отменена");

// DNS-over-HTTPS answers tried one after another when the host cannot be reached by its name.
constexpr qsizetype kPinnedAttempts = 2;

QString explain(const HttpError &error)
{
    switch (error.kind()) {
    case HttpErrorKind::cancelled:
        return kCancelled;
    case HttpErrorKind::tls:
        return QStringLiteral("Не удалось установить защищённое соединение с сервером загрузки ядра");
    case HttpErrorKind::tooLarge:
        return QStringLiteral("Файл ядра слишком большой, установка отменена");
    case HttpErrorKind::other:
    case HttpErrorKind::tooManyRedirects:
        return QStringLiteral("Не удалось загрузить ядро с этого адреса");
    default:
        return QStringLiteral("Нет связи с сервером загрузки ядра. Проверьте подключение к интернету");
    }
}

bool isIpLiteral(const QString &host)
{
    return !QHostAddress(host).isNull();
}

// One GET; `track` sees the client while it is in use, so that it can be closed from outside.
QCoro::Task<HttpResponse> trackedGet(HttpClientOptions http, QUrl url, std::function<void(HttpClient *)> track)
{
    HttpClient client(http);
    track(&client);
    try {
        QCoro::Task<HttpResponse> request = client.get(url);
        HttpResponse response = co_await std::move(request);
        track(nullptr);
        co_return response;
    } catch (...) {
        track(nullptr);
        throw;
    }
}

// GET with the DNS-over-HTTPS rescue: a transport failure by the host's name is tried again at
// the addresses a resolver names, TLS still checked against the name.
QCoro::Task<HttpResponse> getWithRescue(HttpClientOptions http, QUrl url, DohOptions doh,
                                        std::function<void(HttpClient *)> track)
{
    std::optional<HttpError> failure;
    try {
        QCoro::Task<HttpResponse> request = trackedGet(http, url, track);
        HttpResponse response = co_await std::move(request);
        co_return response;
    } catch (const HttpError &error) {
        failure = error;
    }
    const QString host = url.host(QUrl::FullyEncoded);
    if (!failure->isTransport() || isIpLiteral(host))
        throw *failure;

    QCoro::Task<QStringList> resolving = resolveDoh(host, doh);
    const QStringList ips = co_await std::move(resolving);
    for (qsizetype i = 0; i < std::min(ips.size(), kPinnedAttempts); ++i) {
        http.connectToIp = ips[i];
        try {
            QCoro::Task<HttpResponse> request = trackedGet(http, url, track);
            HttpResponse response = co_await std::move(request);
            co_return response;
        } catch (const HttpError &error) {
            failure = error;
            if (!error.isTransport())
                break;
        }
    }
    throw *failure;
}

// Removes a directory tree unless released; runs when the installation fails at any step.
struct TreeGuard {
    QString path;
    ~TreeGuard()
    {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
    }
};

// Puts `fresh` where `target` is. An existing target is exchanged in one step, so there is no
// moment without a core; the old one ends up at `fresh`'s name.
bool swapIn(const QString &fresh, const QString &target)
{
    const QByteArray from = QFile::encodeName(fresh);
    const QByteArray to = QFile::encodeName(target);
    if (!QFileInfo::exists(target))
        return std::rename(from.constData(), to.constData()) == 0;
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exchange: two renames, the old core put back if the second fails.
    const QByteArray aside = QFile::encodeName(fresh + QStringLiteral(".old"));
    if (std::rename(to.constData(), aside.constData()) != 0)
        return false;
    if (std::rename(from.constData(), to.constData()) != 0) {
        std::rename(aside.constData(), to.constData());
        return false;
    }
    return std::rename(aside.constData(), from.constData()) == 0 || QDir(QFile::decodeName(aside)).removeRecursively();
}

// Leftovers of an installation that was interrupted.
void removeLeftovers(const QString &parent)
{
    const QStringList stale = QDir(parent).entryList({QStringLiteral("core.new-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : stale)
        QDir(parent + u'/' + name).removeRecursively();
}

}  // namespace

QString coreArchiveName(const QString &machine)
{
    if (machine == QLatin1String("x86_64") || machine == QLatin1String("amd64"))
        return QStringLiteral("Xray-linux-64.zip");
    if (machine == QLatin1String("aarch64") || machine == QLatin1String("arm64"))
        return QStringLiteral("Xray-linux-arm64-v8a.zip");
    if (machine.startsWith(QLatin1String("armv7")) || machine.startsWith(QLatin1String("armv8l")))
        return QStringLiteral("Xray-linux-arm32-v7a.zip");
    return {};
}

QString currentMachine()
{
    utsname name{};
    return ::uname(&name) == 0 ? QString::fromLatin1(name.machine) : QString();
}

QByteArray sha256FromDigestFile(const QByteArray &text)
{
    static const QRegularExpression line(QStringLiteral("^\\s*SHA2-256\\s*=\\s*([0-9A-Fa-f]{64})\\s*$"),
                                         QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = line.match(QString::fromLatin1(text));
    return match.hasMatch() ? match.captured(1).toLower().toLatin1() : QByteArray();
}

QString coreDownloadBase(const QString &mirror)
{
    const QString trimmed = mirror.trimmed();
    if (trimmed.isEmpty())
        return kOfficialCoreBase;
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty())
        throw CoreInstallError(QStringLiteral("Адрес загрузки ядра должен начинаться с https://"));
    return trimmed.endsWith(u'/') ? trimmed : trimmed + u'/';
}

CoreInstaller::CoreInstaller(CoreInstallOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options))
{
}

CoreInstaller::~CoreInstaller()
{
    cancel();
}

void CoreInstaller::cancel()
{
    m_cancelled = true;
    if (m_client)
        m_client->close();
}

QCoro::Task<QByteArray> CoreInstaller::download(QString url, bool watched)
{
    const QPointer<CoreInstaller> self(this);
    HttpClientOptions http;
    http.connectTimeout = m_options.connectTimeout;
    http.receiveTimeout = m_options.receiveTimeout;
    http.maxBodyBytes = m_options.maxDownloadBytes;
    if (watched) {
        http.onProgress = [self](qint64 received, qint64 total) {
            // A retry by another route starts from zero again: the bar waits until it catches up.
            if (self && received > self->m_shown) {
                self->m_shown = received;
                emit self->progress(received, total);
            }
        };
    }
    const auto track = [self](HttpClient *client) {
        if (self)
            self->m_client = client;
    };
    std::optional<HttpResponse> response;
    QString failure;
    try {
        QCoro::Task<HttpResponse> request = getWithRescue(http, QUrl(url), m_options.doh, track);
        response = co_await std::move(request);
    } catch (const HttpError &error) {
        failure = explain(error);
    }
    if (!self || m_cancelled)
        throw CoreInstallError(kCancelled);
    if (!response)
        throw CoreInstallError(failure);
    if (response->status == 404)
        throw CoreInstallError(QStringLiteral("На сервере загрузки нет файла %1").arg(QUrl(url).fileName()));
    if (response->status != 200)
        throw CoreInstallError(QStringLiteral("Сервер загрузки ядра ответил кодом %1").arg(response->status));
    co_return std::move(response->body);
}

QCoro::Task<QString> CoreInstaller::install()
{
    const QPointer<CoreInstaller> self(this);
    const QString archiveName = coreArchiveName(m_options.machine);
    if (archiveName.isEmpty())
        throw CoreInstallError(QStringLiteral("Для процессора %1 нет готовой сборки ядра Xray")
                                   .arg(m_options.machine.isEmpty() ? QStringLiteral("этого компьютера") : m_options.machine));
    const QString base = coreDownloadBase(m_options.mirror);

    const QString target = QDir::cleanPath(m_options.targetDir);
    const QString parent = QFileInfo(target).absolutePath();
    if (!makePrivateDirectory(parent))
        throw CoreInstallError(QStringLiteral("Не удалось создать папку %1").arg(parent));
    FileLock lock(parent + QStringLiteral("/core-install.lock"));
    if (!lock.tryLock(FileLock::Mode::exclusive))
        throw CoreInstallError(QStringLiteral("Ядро уже устанавливается"));
    removeLeftovers(parent);

    QCoro::Task<QByteArray> digestDownload = download(base + archiveName + QStringLiteral(".dgst"), false);
    const QByteArray digestFile = co_await std::move(digestDownload);
    const QByteArray expected = sha256FromDigestFile(digestFile);
    if (expected.isEmpty())
        throw CoreInstallError(QStringLiteral("Нет контрольной суммы файла ядра, установка отменена"));

    QCoro::Task<QByteArray> zipDownload = download(base + archiveName, true);
    const QByteArray zip = co_await std::move(zipDownload);
    if (QCryptographicHash::hash(zip, QCryptographicHash::Sha256).toHex() != expected)
        throw CoreInstallError(kCorrupt);

    QByteArray pattern = QFile::encodeName(parent + QStringLiteral("/core.new-XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        throw CoreInstallError(QStringLiteral("Не удалось записать файлы ядра"));
    TreeGuard fresh{QFile::decodeName(pattern)};
    unpackCoreArchive(zip, fresh.path, QStorageInfo(fresh.path).bytesAvailable());

    const QStringList arguments{QStringLiteral("version")};
    QCoro::Task<CommandResult> running = runCommand(fresh.path + QStringLiteral("/xray"), arguments, 10s);
    const CommandResult result = co_await std::move(running);
    if (!self || m_cancelled)
        throw CoreInstallError(kCancelled);
    static const QRegularExpression versionLine(QStringLiteral("Xray (\\S+)"));
    const QRegularExpressionMatch match = versionLine.match(QString::fromUtf8(result.output));
    if (!result.started || result.exitCode != 0 || !match.hasMatch())
        throw CoreInstallError(QStringLiteral("Загруженное ядро не запускается на этом компьютере, установка отменена"));

    QFile::setPermissions(fresh.path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                          | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    if (!swapIn(fresh.path, target))
        throw CoreInstallError(QStringLiteral("Не удалось заменить ядро в %1").arg(target));
    // fresh.path now holds the old core (or nothing), which the guard removes.
    co_return match.captured(1);
}

QCoro::Task<QString> CoreInstaller::newestVersion(CoreInstallOptions options)
{
    const QString archiveName = coreArchiveName(options.machine);
    QString base;
    try {
        base = coreDownloadBase(options.mirror);
    } catch (const CoreInstallError &) {
        co_return QString();
    }
    if (archiveName.isEmpty())
        co_return QString();
    HttpClientOptions http;
    http.connectTimeout = options.connectTimeout;
    http.receiveTimeout = options.receiveTimeout;
    http.maxRedirects = 0;
    http.maxBodyBytes = 1024 * 1024;
    std::optional<HttpResponse> response;
    try {
        QCoro::Task<HttpResponse> request =
            getWithRescue(http, QUrl(base + archiveName + QStringLiteral(".dgst")), options.doh, [](HttpClient *) {});
        response = co_await std::move(request);
    } catch (const HttpError &) {
        co_return QString();
    }
    static const QRegularExpression tag(QStringLiteral("/v?(\\d+\\.\\d+\\.\\d+)/"));
    const QRegularExpressionMatch match = tag.match(QString::fromUtf8(response->rawHeader("location").value_or(QByteArray())));
    co_return match.hasMatch() ? match.captured(1) : QString();
}

}  // namespace zevi
