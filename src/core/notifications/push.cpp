#include "core/notifications/push.h"

#include "features/remote/telemetry.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QProcess>

namespace zevi {
namespace {

Q_LOGGING_CATEGORY(pushLog, "zevi.push")

const QString kOnKey = QStringLiteral("push_on");
const QString kSinceKey = QStringLiteral("push_since");
const QString kSeenKey = QStringLiteral("push_seen");
const QString kExpiryKey = QStringLiteral("push_expiry");

constexpr qint64 kReminderWindowSeconds = 3 * 24 * 60 * 60;
constexpr qint64 kDaySeconds = 24 * 60 * 60;

}  // namespace

Push::Push(PreferenceStore preferences, Clock now, DesktopNotifier *notifier)
    : m_preferences(std::move(preferences)),
      m_now(now ? std::move(now) : Clock([] { return QDateTime::currentMSecsSinceEpoch(); })),
      m_notifier(notifier)
{
}

qint64 Push::nowSeconds() const
{
    return m_now() / 1000;
}

DesktopNotifier &Push::notifier() const
{
    if (m_notifier)
        return *m_notifier;
    // Initialised once per process, on first use, with the click handler.
    static DesktopNotifier *const shared =
        new DesktopNotifier(QDBusConnection::sessionBus(), [](const QString &payload) { open(payload); });
    return *shared;
}

int Push::numberFor(const QString &pushId)
{
    // FNV-1a over the UTF-8 text: the same id gives the same number in every run.
    quint32 hash = 2166136261u;
    for (const char byte : pushId.toUtf8()) {
        hash ^= static_cast<quint8>(byte);
        hash *= 16777619u;
    }
    return static_cast<int>(hash & 0x7fffffffu);
}

void Push::open(const QString &payload, const std::function<void(const QString &)> &launch)
{
    if (payload.startsWith(QStringLiteral("https://")))
        launch(payload);
}

void Push::launchBrowser(const QString &address)
{
    // An argument, not a shell line: the address cannot become a command.
    QProcess::startDetached(QStringLiteral("xdg-open"), {address});
}

void Push::setEnabled(bool on)
{
    m_preferences.setBoolean(kOnKey, on);
}

QCoro::Task<bool> Push::show(int number, QString title, QString body, std::optional<QString> payload)
{
    DesktopNotifier &target = notifier();
    const bool shown = co_await target.notify(number, title, body, payload.value_or(QString()));
    co_return shown;
}

QCoro::Task<> Push::deliver(RemoteConfig config, QString platform, QStringList providerIds, QString version)
{
    try {
        if (!m_preferences.boolean(kOnKey).value_or(true))
            co_return;
        const qint64 now = nowSeconds();
        const std::optional<qint64> since = m_preferences.integer(kSinceKey);
        if (!since) {
            m_preferences.setInteger(kSinceKey, now);
            co_return;
        }

        const QStringList seen = m_preferences.textList(kSeenKey).value_or(QStringList());
        QStringList shownIds;
        for (const RemotePush &push : config.pushes) {
            if (seen.contains(push.id) || shownIds.contains(push.id) || push.at < *since)
                continue;
            if (!push.matches(platform, version, providerIds, now))
                continue;
            const std::optional<QString> payload =
                push.url.isEmpty() ? std::nullopt : std::optional<QString>(push.url);
            const bool shown = co_await show(numberFor(push.id), push.title, push.text, payload);
            if (shown)
                shownIds << push.id;
        }
        if (shownIds.isEmpty())
            co_return;

        QStringList kept = m_preferences.textList(kSeenKey).value_or(QStringList()) + shownIds;
        if (kept.size() > kSeenLimit)
            kept = kept.mid(kept.size() - kSeenLimit);
        m_preferences.setTextList(kSeenKey, kept);
        Telemetry(m_preferences).ack(shownIds);
    } catch (const std::exception &error) {
        qCWarning(pushLog) << "push delivery stopped:" << error.what();
    }
}

QCoro::Task<> Push::expiryReminder(QString title, qint64 expiry)
{
    try {
        const qint64 now = nowSeconds();
        if (now >= expiry || expiry - now > kReminderWindowSeconds)
            co_return;
        if (now - m_preferences.integer(kExpiryKey).value_or(0) < kDaySeconds)
            co_return;
        m_preferences.setInteger(kExpiryKey, now);
        const qint64 days = (expiry - now) / kDaySeconds;
        const QString body = days > 0
                                 ? QStringLiteral("Подписка закончится через %1 дн.").arg(days)
                                 : QStringLiteral("Подписка заканчивается сегодня");
        co_await show(kExpiryNumber, title, body, std::nullopt);
    } catch (const std::exception &error) {
        qCWarning(pushLog) << "expiry reminder failed:" << error.what();
    }
}

}  // namespace zevi
