/*
 * Backs the window's core panel. CoreSetup keeps the located core, runs at most one CoreInstaller
 * at a time as its child, copies the installer's byte counts into received and total, and keeps
 * the download mirror in the preference store. Successful refresh, setMirror, install and
 * findNewest runs end by emitting changed, so QML rereads the properties; progress uses
 * progressChanged alone. The coroutines hold a QPointer, because the object may be destroyed while
 * a download or a version query is suspended.
 */
#include "app/core_setup.h"

#include "core/install/core_installer.h"
#include "core/notifications/notification_service.h"
#include "platform/atomic_file.h"
#include "platform/preference_store.h"

namespace zevi {

CoreSetup::CoreSetup(CoreSetupHooks hooks, QObject *parent) : QObject(parent), m_hooks(std::move(hooks))
{
    // Locates the core at once, so found() and executable() are right before the first refresh.
    m_location = m_hooks.locate();
}

CoreSetup::~CoreSetup()
{
    // Stops a running installer. The installer is a child, so it is deleted along with this
    // object.
    cancel();
}

QString CoreSetup::mirror() const
{
    // Read from the store on every call rather than cached; a missing key gives an empty text,
    // which means the official host.
    return PreferenceStore().text(kCoreMirrorKey).value_or(QString());
}

void CoreSetup::refresh()
{
    m_location = m_hooks.locate();
    emit changed();
}

QString CoreSetup::setMirror(const QString &address)
{
    const QString trimmed = address.trimmed();
    try {
        // Called only for its check: a refused address throws CoreInstallError and nothing is
        // stored. The returned base is discarded.
        coreDownloadBase(trimmed);
        if (trimmed.isEmpty())
            PreferenceStore().remove(kCoreMirrorKey);
        else
            PreferenceStore().setText(kCoreMirrorKey, trimmed);
    } catch (const CoreInstallError &error) {
        return error.message();
    } catch (const FileError &) {
        return QStringLiteral("Не удалось сохранить адрес");
    }
    // The known newest version came from the old host, so it is dropped until checkNewest asks
    // again.
    m_newestVersion.clear();
    emit changed();
    return {};
}

QCoro::Task<bool> CoreSetup::install()
{
    // A second call while an installation runs starts nothing and reports false.
    if (m_installer)
        co_return false;
    const QPointer self(this);
    CoreInstallOptions options;
    options.mirror = mirror();
    options.targetDir = userCoreDir();
    auto *installer = new CoreInstaller(options, this);
    m_installer = installer;
    // Resets the progress; a total of -1 means unknown until the installer's first progress
    // signal.
    m_received = 0;
    m_total = -1;
    QObject::connect(installer, &CoreInstaller::progress, this, [this](qint64 received, qint64 total) {
        m_received = received;
        m_total = total;
        emit progressChanged();
    });
    emit changed();
    emit progressChanged();

    QString version;
    QString failure;
    try {
        QCoro::Task<QString> installing = installer->install();
        version = co_await std::move(installing);
    } catch (const CoreInstallError &error) {
        failure = error.message();
    }
    // If this object died during the download, the installer died with it as a child, so no member
    // may be touched.
    if (!self)
        co_return false;
    installer->deleteLater();
    m_installer = nullptr;
    // Locates again whether the installation succeeded or failed, because files may have changed
    // either way.
    m_location = m_hooks.locate();
    emit changed();

    NotificationService *notifications = m_hooks.notifications;
    if (!failure.isEmpty()) {
        if (notifications)
            notifications->error(failure);
        co_return false;
    }
    m_hooks.installed();
    QString message = QStringLiteral("Ядро Xray %1 установлено").arg(version);
    // If the located core is not the one in the user's directory, the new core is not the one
    // used, and the banner names the path that is. Otherwise a running connection keeps the old
    // core until the next connect.
    if (m_location.source != CoreSource::user)
        message += QStringLiteral(", но zevi берёт ядро отсюда: %1").arg(m_location.executable);
    else if (m_hooks.connectionActive())
        message += QStringLiteral(". Оно начнёт работать со следующего подключения");
    if (notifications)
        notifications->success(message);
    co_return true;
}

void CoreSetup::cancel()
{
    if (m_installer)
        m_installer->cancel();
}

void CoreSetup::checkNewest()
{
    // Starts the coroutine and drops its task; the answer arrives later through changed.
    findNewest();
}

QCoro::Task<> CoreSetup::findNewest()
{
    // With no hook set, nothing is asked and the shown version stays as it is.
    if (!m_hooks.newest)
        co_return;
    const QPointer self(this);
    QCoro::Task<QString> asking = m_hooks.newest(mirror());
    const QString newest = co_await std::move(asking);
    if (!self)
        co_return;
    // An empty answer is stored too, which clears a version found earlier.
    m_newestVersion = newest;
    emit changed();
}

}  // namespace zevi
