#include "ui/settings/settings_actions.h"

#include "features/settings/settings_input.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>

namespace zevi {

SettingsActions::SettingsActions(QObject *parent) : QObject(parent), m_settings(new UserSettings(this)) {}

void SettingsActions::classBegin()
{
    if (QQmlContext *context = qmlContext(this))
        QQmlEngine::setContextForObject(m_settings, context);
}

void SettingsActions::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller)
        m_listener = connect(controller, &AppController::revised, this, &SettingsActions::recompute);
    m_settings->setController(controller);
    emit controllerChanged();
    recompute();
    emit changed();
}

// The controller notifies every second while connected; listeners hear only real changes.
void SettingsActions::recompute()
{
    QString hwid, version, coreVersion, primaryTitle, dnsName, pingHost;
    if (m_controller) {
        hwid = m_controller->hwid();
        version = m_controller->device().value(QStringLiteral("version"));
        coreVersion = coreVersionNumber(m_controller->coreVersion());
        if (const Subscription *primary = m_controller->primarySubscription())
            primaryTitle = primary->title;
        dnsName = zevi::dnsName(m_controller->settings().remoteDns);
        pingHost = urlHost(m_controller->settings().pingUrl);
    }
    if (hwid == m_hwid && version == m_version && coreVersion == m_coreVersion && primaryTitle == m_primaryTitle
        && dnsName == m_dnsName && pingHost == m_pingHost)
        return;
    m_hwid = hwid;
    m_version = version;
    m_coreVersion = coreVersion;
    m_primaryTitle = primaryTitle;
    m_dnsName = dnsName;
    m_pingHost = pingHost;
    emit changed();
}

QVariantList SettingsActions::dnsOptions()
{
    QVariantList options;
    for (const auto &[address, name] : dnsPresets())
        options.append(QVariant(QVariantList{address, name}));
    options.append(QVariant(QVariantList{QStringLiteral("custom"), QStringLiteral("Свой адрес")}));
    return options;
}

QString SettingsActions::logs() const
{
    return m_controller ? m_controller->logs() : QString();
}

void SettingsActions::clearLogs()
{
    if (m_controller)
        m_controller->clearLogs();
}

QVariantMap SettingsActions::coreLocation() const
{
    if (!m_controller)
        return {};
    const CoreLocation location = m_controller->coreLocation();
    const bool geoFound = QFileInfo(location.assetDir + QStringLiteral("/geoip.dat")).isFile()
                          && QFileInfo(location.assetDir + QStringLiteral("/geosite.dat")).isFile();
    return {{QStringLiteral("executable"), location.executable},
            {QStringLiteral("assetDir"), location.assetDir},
            {QStringLiteral("found"), location.found},
            {QStringLiteral("source"), location.source == CoreSource::none ? QString() : describe(location.source)},
            {QStringLiteral("geoFound"), geoFound}};
}

void SettingsActions::copyText(const QString &text) const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

}  // namespace zevi
