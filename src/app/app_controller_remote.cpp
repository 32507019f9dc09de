// The maker's services seen from the controller: remote configuration, update offers and their
// rollout, announcements, statistics and the headers every subscription request carries.

#include "app/app_controller.h"

#include "core/common/text.h"
#include "platform/debian_architecture.h"

#include <QCryptographicHash>
#include <QLocale>

namespace zevi {

namespace {

const QString kPlatform = QStringLiteral("linux");

}  // namespace

QCoro::Task<> AppController::refreshRemote()
{
    const qint64 now = m_services.now();
    if (m_lastRemoteFetch && (now - *m_lastRemoteFetch) / 60000 < 30)
        co_return;
    // Set before anything else, so a failed attempt also waits its turn.
    m_lastRemoteFetch = now;
    const QPointer self(this);
    try {
        RemoteConfig config = co_await m_services.remote->fetchConfig();
        if (!self)
            co_return;
        takeRemote(std::move(config));
        notify();
        if (shouldPromptUpdate()) {
            if (const std::optional<RemoteRelease> offer = availableUpdate())
                emit releaseEvents(*offer);
        }
        co_await syncTelemetry();
        if (!self)
            co_return;
        co_await m_services.remote->deliverPush(m_remote, kPlatform, Providers::idsOf(m_subscriptions), currentVersion());
        if (!self)
            co_return;
        std::vector<std::pair<QString, qint64>> reminders;
        for (const Subscription &subscription : m_subscriptions) {
            if (!subscription.manual && isPremium(subscription)
                && subscription.params.flag(QStringLiteral("notification-subs-expire")).value_or(false))
                reminders.emplace_back(subscription.title, subscription.userInfo.expire);
        }
        for (const auto &[title, expire] : reminders) {
            co_await m_services.remote->expiryReminder(title, expire);
            if (!self)
                co_return;
        }
        co_await m_services.remote->sendTelemetry();
    } catch (const std::exception &) {
        // Remote failures are silent; what was reached so far stays.
    }
}

void AppController::takeRemote(RemoteConfig config)
{
    m_remote = std::move(config);
    Providers::setList(m_remote.providers);
}

std::optional<RemoteRelease> AppController::release() const
{
    const auto found = m_remote.platforms.find(kPlatform);
    return found == m_remote.platforms.end() ? std::nullopt : std::optional(found->second);
}

QString AppController::currentVersion() const
{
    return m_device.value(QStringLiteral("version"));
}

bool AppController::updateRequired() const
{
    const std::optional<RemoteRelease> offered = release();
    const QString current = currentVersion();
    return offered && !offered->minVersion.isEmpty() && !current.isEmpty()
        && compareVersions(current, offered->minVersion) < 0;
}

std::optional<RemoteRelease> AppController::availableUpdate() const
{
    const std::optional<RemoteRelease> offered = release();
    const QString current = currentVersion();
    if (!offered || offered->url.isEmpty() || current.isEmpty())
        return std::nullopt;
    if (m_device.value(QStringLiteral("installer")) == QLatin1String("play"))
        return std::nullopt;
    if (compareVersions(current, offered->version) >= 0)
        return std::nullopt;
    if (updateRequired() || (m_settings.dismissedUpdate != offered->version && inRollout(*offered)))
        return offered;
    return std::nullopt;
}

bool AppController::inRollout(const RemoteRelease &offered) const
{
    if (offered.rollout >= 100)
        return true;
    const QByteArray digest = QCryptographicHash::hash(
        (m_device.value(QStringLiteral("hwid")) + QLatin1Char(':') + offered.version).toUtf8(), QCryptographicHash::Sha256);
    const int bucket = ((quint8(digest[0]) << 8) | quint8(digest[1])) % 100;
    return bucket < offered.rollout;
}

bool AppController::shouldPromptUpdate() const
{
    const std::optional<RemoteRelease> offered = availableUpdate();
    if (!offered)
        return false;
    if (updateRequired())
        return !m_updatePrompted;
    if (m_settings.updatePromptVersion == offered->version
        && m_services.now() - m_settings.updatePromptAt <= kOptionalPromptSpacingMs)
        return false;
    return true;
}

QCoro::Task<> AppController::markUpdatePrompted(QString version)
{
    m_updatePrompted = true;
    const qint64 now = m_services.now();
    co_await saveSettings([version, now](AppSettings &settings) {
        settings.updatePromptVersion = version;
        settings.updatePromptAt = now;
    });
}

QCoro::Task<> AppController::dismissUpdate(QString version)
{
    co_await saveSettings([version](AppSettings &settings) { settings.dismissedUpdate = version; });
}

QString AppController::updateUrl(const RemoteRelease &offered) const
{
    QString url = offered.url;
    const QString abi = m_device.value(QStringLiteral("abi"), debianArchitecture());
    return url.replace(QStringLiteral("{abi}"), abi);
}

std::optional<RemoteAnnouncement> AppController::visibleAnnouncement() const
{
    const std::optional<RemoteAnnouncement> &announcement = m_remote.announcement;
    if (announcement && announcement->active(m_services.now() / 1000) && announcement->matches(kPlatform, currentVersion())
        && announcement->id != m_settings.dismissedAnnouncement)
        return announcement;
    return std::nullopt;
}

QCoro::Task<> AppController::dismissAnnouncement(QString id)
{
    co_await saveSettings([id](AppSettings &settings) { settings.dismissedAnnouncement = id; });
}

QCoro::Task<> AppController::syncTelemetry()
{
    Json device = Json::object();
    for (const QString &key : {QStringLiteral("hwid"), QStringLiteral("os"), QStringLiteral("osVersion"),
                               QStringLiteral("model"), QStringLiteral("version")}) {
        if (m_device.contains(key))
            device[toStd(key)] = toStd(m_device.value(key));
    }
    for (auto it = m_device.begin(); it != m_device.end(); ++it) {
        if (!device.contains(toStd(it.key())))
            device[toStd(it.key())] = toStd(it.value());
    }
    device["locale"] = toStd(QLocale::system().name());
    m_services.remote->rememberTelemetry(device, m_settings.statsEnabled && m_settings.statsNoticeShown, kPlatform,
                                         Providers::idsOf(m_subscriptions));
    co_return;
}

QString AppController::hwid() const
{
    if (!m_settings.hwidOverride.isEmpty())
        return m_settings.hwidOverride;
    return m_device.value(QStringLiteral("hwid"));
}

DeviceHeaders AppController::headers() const
{
    DeviceHeaders result;
    result.userAgent = m_settings.userAgent == QLatin1String("happ")
        ? QStringLiteral("Happ/4.13")
        : QStringLiteral("zevi/") + m_device.value(QStringLiteral("version"), QStringLiteral("1.0"));
    const QString id = hwid();
    if (!id.isEmpty() && (m_settings.sendHwid || premiumFlag(QStringLiteral("subscription-always-hwid-enable"))))
        result.hwid = id;
    const auto field = [this](const char *key) {
        const QString name = QString::fromLatin1(key);
        return m_device.contains(name) ? std::optional(m_device.value(name)) : std::nullopt;
    };
    result.os = field("os");
    result.osVersion = field("osVersion");
    result.model = field("model");
    return result;
}

QCoro::Task<> AppController::saveDeviceHeaders()
{
    co_await m_services.storage->saveDeviceHeaders(headers().toJson());
}

}  // namespace zevi
