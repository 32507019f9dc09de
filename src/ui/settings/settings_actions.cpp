#include "ui/settings/settings_actions.h"

#include "features/settings/settings_input.h"
#include "ui/shell/qml_outcome.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>


#include <cmath>

namespace zevi {

namespace {

// QML hands numbers over as doubles; the settings record wants integers where it has them.
Json jsonOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        if (std::floor(number) == number && std::fabs(number) < 1e15)
            return qint64(number);
        return number;
    }
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        Json list = Json::array();
        for (const QVariant &item : value.toList())
            list.push_back(toStd(item.toString()));
        return list;
    }
    default:
        return toStd(value.toString());
    }
}

std::function<void(AppSettings &)> changeOf(const QVariantMap &change)
{
    Json values = Json::object();
    for (auto it = change.begin(); it != change.end(); ++it)
        values[toStd(it.key())] = jsonOf(it.value());
    return [values](AppSettings &settings) {
        Json merged = settings.toJson();
        for (auto it = values.begin(); it != values.end(); ++it) {
            if (merged.contains(it.key()))
                merged[it.key()] = it.value();
            else
                qWarning("zevi: no setting named %s", it.key().c_str());
        }
        if (const auto next = AppSettings::fromJson(merged))
            settings = *next;
        else
            qWarning("zevi: a setting of the wrong kind was refused");
    };
}

QCoro::Task<QVariantMap> saveThenReconnect(QPointer<AppController> controller, std::function<void(AppSettings &)> change)
{
    const QVariantMap saved = co_await qmlOutcome(controller->saveSettings(std::move(change)));
    if (!controller || !isDone(saved))
        co_return saved;
    const QVariantMap reconnected = co_await qmlOutcome(controller->reconnectIfNeeded());
    co_return reconnected;
}

QCoro::Task<QVariantMap> saveThenSyncTelemetry(QPointer<AppController> controller, std::function<void(AppSettings &)> change)
{
    const QVariantMap saved = co_await qmlOutcome(controller->saveSettings(std::move(change)));
    if (!controller || !isDone(saved))
        co_return saved;
    const QVariantMap synced = co_await qmlOutcome(controller->syncTelemetry());
    co_return synced;
}

}  // namespace

SettingsActions::SettingsActions(QObject *parent) : QObject(parent) {}

void SettingsActions::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    QObject::disconnect(m_listener);
    m_controller = controller;
    if (controller)
        m_listener = connect(controller, &AppController::revised, this, &SettingsActions::recompute);
    emit controllerChanged();
    recompute();
    emit changed();
}

// The controller notifies every second while connected; listeners hear only real changes.
void SettingsActions::recompute()
{
    QVariantMap settings;
    QString hwid, version, coreVersion, primaryTitle;
    if (m_controller) {
        const std::string text = m_controller->settings().toJson().dump();
        settings = QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
        hwid = m_controller->hwid();
        version = m_controller->device().value(QStringLiteral("version"));
        coreVersion = coreVersionNumber(m_controller->coreVersion());
        if (const Subscription *primary = m_controller->primarySubscription())
            primaryTitle = primary->title;
    }
    if (settings == m_settings && hwid == m_hwid && version == m_version && coreVersion == m_coreVersion
        && primaryTitle == m_primaryTitle)
        return;
    m_settings = settings;
    m_hwid = hwid;
    m_version = version;
    m_coreVersion = coreVersion;
    m_primaryTitle = primaryTitle;
    emit changed();
}

QString SettingsActions::dnsName() const
{
    return zevi::dnsName(m_settings.value(QStringLiteral("remoteDns")).toString());
}

QString SettingsActions::pingHost() const
{
    return urlHost(m_settings.value(QStringLiteral("pingUrl")).toString());
}

QVariantList SettingsActions::dnsOptions()
{
    QVariantList options;
    for (const auto &[address, name] : dnsPresets())
        options.append(QVariant(QVariantList{address, name}));
    options.append(QVariant(QVariantList{QStringLiteral("custom"), QStringLiteral("Свой адрес")}));
    return options;
}

QCoro::QmlTask SettingsActions::save(const QVariantMap &change)
{
    if (!m_controller)
        return nothingDone();
    return qmlOutcome(m_controller->saveSettings(changeOf(change)));
}

QCoro::QmlTask SettingsActions::apply(const QVariantMap &change)
{
    if (!m_controller)
        return nothingDone();
    return saveThenReconnect(m_controller, changeOf(change));
}

QCoro::QmlTask SettingsActions::applyMtu(const QString &answer)
{
    const auto mtu = mtuAnswer(answer);
    if (!mtu)
        return nothingDone();
    return apply({{QStringLiteral("mtu"), *mtu}});
}

QCoro::QmlTask SettingsActions::applyPort(const QString &key, const QString &answer)
{
    const auto port = portAnswer(answer);
    if (!port || (key != QLatin1String("socksPort") && key != QLatin1String("httpPort")))
        return nothingDone();
    return apply({{key, *port}});
}

QCoro::QmlTask SettingsActions::applyMuxConcurrency(const QString &answer)
{
    const auto streams = muxAnswer(answer);
    if (!streams)
        return nothingDone();
    return apply({{QStringLiteral("muxConcurrency"), *streams}});
}

QCoro::QmlTask SettingsActions::applyRules(const QString &key, const QString &answer)
{
    if (key != QLatin1String("directRules") && key != QLatin1String("proxyRules") && key != QLatin1String("blockRules"))
        return nothingDone();
    return apply({{key, splitRules(answer)}});
}

QCoro::QmlTask SettingsActions::savePingUrl(const QString &answer)
{
    if (!pingUrlAccepted(answer))
        return nothingDone();
    return save({{QStringLiteral("pingUrl"), answer}});
}

bool SettingsActions::hwidAccepted(const QString &answer) const
{
    return hwidAnswerAccepted(answer);
}

QCoro::QmlTask SettingsActions::saveAfter(const std::function<void()> &sideEffect, const QString &failureText,
                                          const QVariantMap &change)
{
    if (!m_controller)
        return nothingDone();
    try {
        sideEffect();
    } catch (const std::exception &failure) {
        qWarning("zevi: %s: %s", qPrintable(failureText), failure.what());
        m_controller->notifications().error(failureText);
        return nothingDone();
    }
    return save(change);
}

QCoro::QmlTask SettingsActions::saveAutoBoot(bool on)
{
    return saveAfter([this, on] { m_controller->setAutoBoot(on); }, QStringLiteral("Не удалось изменить автозапуск"),
                     {{QStringLiteral("autoConnectOnBoot"), on}});
}

QCoro::QmlTask SettingsActions::savePush(bool on)
{
    return saveAfter([this, on] { m_controller->setPushEnabled(on); }, QStringLiteral("Не удалось сохранить настройку"),
                     {{QStringLiteral("pushEnabled"), on}});
}

QCoro::QmlTask SettingsActions::saveStats(bool on)
{
    if (!m_controller)
        return nothingDone();
    return saveThenSyncTelemetry(m_controller, changeOf({{QStringLiteral("statsEnabled"), on}}));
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
