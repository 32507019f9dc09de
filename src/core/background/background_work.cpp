#include "core/background/background_work.h"

#include "features/remote/telemetry.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace zevi {
namespace {

Q_LOGGING_CATEGORY(backgroundLog, "zevi.background")

}  // namespace

BackgroundWork::BackgroundWork(BackgroundServices services) : m_services(std::move(services)) {}

qint64 BackgroundWork::nowMs() const
{
    return m_services.now ? m_services.now() : QDateTime::currentMSecsSinceEpoch();
}

QCoro::Task<> BackgroundWork::run()
{
    try {
        RemoteConfigStore(m_services.preferences).cached();
        co_await updateStaleSubscriptions();
        co_await remoteTick();
    } catch (const std::exception &error) {
        qCWarning(backgroundLog) << "background work stopped:" << error.what();
    }
}

QCoro::Task<> BackgroundWork::updateStaleSubscriptions()
{
    try {
        const std::optional<Json> stored = co_await m_services.storage.loadDeviceHeaders();
        const std::optional<DeviceHeaders> headers = stored ? DeviceHeaders::fromJson(*stored) : std::nullopt;
        if (!headers)
            co_return;

        std::vector<Subscription> subscriptions = co_await m_services.storage.loadSubscriptions();
        const std::shared_ptr<RemnawaveSource> source = m_services.source;
        bool anyFetched = false;
        for (Subscription &subscription : subscriptions) {
            if (subscription.manual)
                continue;
            const qint64 intervalMinutes = qint64(subscription.updateHours.value_or(kDefaultUpdateHours)) * 60;
            if (subscription.updatedAt) {
                const qint64 minutesSince = (nowMs() - subscription.updatedAt->toMSecsSinceEpoch()) / 60000;
                if (minutesSince < intervalMinutes)
                    continue;
            }
            try {
                co_await source->fetch(subscription, *headers);
                anyFetched = true;
            } catch (const SubscriptionException &) {
                // Tried again at the next run; the window shows its own errors.
            }
        }
        if (anyFetched)
            co_await m_services.storage.saveSubscriptions(std::move(subscriptions));
    } catch (const std::exception &error) {
        qCWarning(backgroundLog) << "subscription refresh stopped:" << error.what();
    }
}

QCoro::Task<> BackgroundWork::remoteTick()
{
    try {
        const std::optional<QString> deviceText = m_services.preferences.text(QStringLiteral("tm_device"));
        if (!deviceText)
            co_return;
        const std::optional<Json> device = parseJson(*deviceText);

        const std::shared_ptr<RemnawaveSource> source = m_services.source;
        TextGetter getText = [source](const QUrl &address) -> QCoro::Task<QString> {
            QString text = co_await source->getText(address.toString());
            co_return text;
        };
        const RemoteConfig config = co_await fetchRemoteConfig(std::move(getText),
                                                               RemoteConfigStore(m_services.preferences),
                                                               m_services.remoteAddresses);

        const auto textOf = [&](const char *key) {
            if (!device || !device->is_object() || !device->contains(key))
                return QString();
            const Json &value = device->at(key);
            return value.is_string() ? fromStd(value.get<std::string>()) : fromStd(value.dump());
        };
        const QStringList providers = m_services.preferences.textList(QStringLiteral("tm_providers")).value_or(QStringList());
        Push push(m_services.preferences, [this] { return nowMs(); }, m_services.notifier);
        co_await push.deliver(config, textOf("platform"), providers, textOf("version"));

        const Telemetry telemetry(m_services.preferences,
                                  m_services.statisticsEndpoint.isEmpty() ? Telemetry::standardEndpoint()
                                                                          : m_services.statisticsEndpoint,
                                  [this] { return nowMs(); });
        co_await telemetry.send();
    } catch (const std::exception &error) {
        qCWarning(backgroundLog) << "remote tick stopped:" << error.what();
    }
}

}  // namespace zevi
