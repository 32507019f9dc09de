#include "ui/remote/remote_info.h"

#include "ui/shell/qml_outcome.h"

#include <QJSEngine>


namespace zevi {

RemoteInfo::RemoteInfo(QObject *parent) : QObject(parent) {}

void RemoteInfo::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller) {
        // Latencies (a thousand changes during one check of all servers) change nothing shown here.
        m_listener = connect(controller, &AppController::revised, this, &RemoteInfo::changed);
    }
    emit controllerChanged();
    emit changed();
}

QVariantMap RemoteInfo::releaseMap(const AppController &controller, const RemoteRelease &release)
{
    return {{QStringLiteral("version"), release.version},
            {QStringLiteral("minVersion"), release.minVersion},
            {QStringLiteral("url"), controller.updateUrl(release)},
            {QStringLiteral("notes"), release.notes},
            {QStringLiteral("required"), controller.updateRequired()}};
}

QVariantMap RemoteInfo::availableUpdate() const
{
    if (!m_controller)
        return {};
    const std::optional<RemoteRelease> offered = m_controller->availableUpdate();
    return offered ? releaseMap(*m_controller, *offered) : QVariantMap();
}

bool RemoteInfo::updateRequired() const
{
    return m_controller && m_controller->updateRequired();
}

QVariantMap RemoteInfo::visibleAnnouncement() const
{
    if (!m_controller)
        return {};
    const std::optional<RemoteAnnouncement> shown = m_controller->visibleAnnouncement();
    if (!shown)
        return {};
    return {{QStringLiteral("id"), shown->id},
            {QStringLiteral("text"), shown->text},
            {QStringLiteral("warning"), shown->warning}};
}

bool RemoteInfo::connected() const
{
    return m_controller && m_controller->status().state == VpnState::connected;
}

QCoro::QmlTask RemoteInfo::markUpdatePrompted(const QString &version)
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->markUpdatePrompted(version));
}

QCoro::QmlTask RemoteInfo::dismissUpdate(const QString &version)
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->dismissUpdate(version));
}

QCoro::QmlTask RemoteInfo::dismissAnnouncement(const QString &id)
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->dismissAnnouncement(id));
}

UpdateDialogGuard *UpdateDialogGuard::instance()
{
    static UpdateDialogGuard guard;
    return &guard;
}

UpdateDialogGuard *UpdateDialogGuard::create(QQmlEngine *, QJSEngine *)
{
    UpdateDialogGuard *guard = instance();
    QJSEngine::setObjectOwnership(guard, QJSEngine::CppOwnership);
    return guard;
}

bool UpdateDialogGuard::claim()
{
    if (m_open)
        return false;
    m_open = true;
    emit changed();
    return true;
}

void UpdateDialogGuard::show(QObject *dialog)
{
    m_dialog = dialog;
    emit changed();
}

void UpdateDialogGuard::release()
{
    m_open = false;
    m_dialog = nullptr;
    emit changed();
}

}  // namespace zevi
