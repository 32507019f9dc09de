#include "ui/servers/server_list_logic.h"

#include "core/common/formatting.h"

#include <algorithm>
#include <numeric>

namespace zevi::serverlist {

std::vector<int> orderedIndexes(const std::vector<Server> &servers, const QHash<QString, int> &pings, bool sortByPing)
{
    std::vector<int> order(servers.size());
    std::iota(order.begin(), order.end(), 0);
    if (!sortByPing || pings.isEmpty())
        return order;
    std::vector<int> rank(servers.size());
    for (size_t i = 0; i < servers.size(); ++i) {
        const auto found = pings.constFind(servers[i].id());
        rank[i] = found != pings.cend() && *found >= 0 ? *found : kUnmeasuredRank;
    }
    std::stable_sort(order.begin(), order.end(), [&rank](int a, int b) { return rank[a] < rank[b]; });
    return order;
}

QString summaryLine(const Subscription &subscription, int settingsUpdateHours)
{
    if (subscription.manual)
        return QString::number(subscription.servers.size()) + QStringLiteral(" серв.");
    QStringList parts;
    if (subscription.updatedAt)
        parts << subscription.updatedAt->toLocalTime().toString(QStringLiteral("dd.MM HH:mm"));
    const int hours = settingsUpdateHours >= 1 ? settingsUpdateHours : subscription.updateHours.value_or(12);
    parts << QStringLiteral("обновление %1 ч").arg(hours);
    return parts.join(QStringLiteral(" · "));
}

QString trafficText(const UserInfo &info)
{
    const QString used = formatBytes(info.upload + info.download);
    return used + QStringLiteral(" / ") + (info.total > 0 ? formatBytes(info.total) : QStringLiteral("∞"));
}

QString expiryText(const UserInfo &info)
{
    const auto date = info.expireDate();
    if (!date)
        return QStringLiteral("Без срока");
    return QStringLiteral("до ") + date->toLocalTime().toString(QStringLiteral("dd.MM.yyyy"));
}

QString pingText(std::optional<int> latency, bool measuring)
{
    if (measuring)
        return QStringLiteral("…");
    if (!latency)
        return QStringLiteral("—");
    if (*latency < 0)
        return QStringLiteral("н/д");
    return QString::number(*latency) + QStringLiteral(" мс");
}

QString announcementOf(const Subscription &subscription)
{
    if (subscription.manual || !subscription.announce)
        return {};
    return stripEmoji(*subscription.announce);
}

std::optional<QColor> frameColour(const std::optional<QString> &value)
{
    if (!value)
        return std::nullopt;
    QString digits = *value;
    if (const qsizetype hash = digits.indexOf(QLatin1Char('#')); hash >= 0)
        digits.remove(hash, 1);
    bool ok = false;
    const qulonglong number = digits.trimmed().toULongLong(&ok, 16);
    if (!ok || digits.trimmed().isEmpty())
        return std::nullopt;
    return QColor::fromRgb(QRgb(0xff000000u | (number & 0xffffffu)));
}

ProviderBanner providerBanner(const Subscription &subscription, qint64 nowSeconds)
{
    const ProviderParams &params = subscription.params;
    ProviderBanner banner;
    banner.info = params.text(QStringLiteral("sub-info-text"));
    banner.link = params.text(QStringLiteral("sub-info-button-link"));
    const qint64 expire = subscription.userInfo.expire;
    if (expire >= 1 && expire - nowSeconds < 259200) {
        if (auto text = params.text(QStringLiteral("sub-expire")))
            banner.info = text;
        if (auto link = params.text(QStringLiteral("sub-expire-button-link")))
            banner.link = link;
    }
    banner.buttonText = params.text(QStringLiteral("sub-info-button-text")).value_or(QStringLiteral("Открыть"));
    banner.frame = frameColour(params.text(QStringLiteral("sub-info-color")));
    banner.tappable = banner.link && banner.link->startsWith(QLatin1String("https://"));
    banner.premiumUrl = params.text(QStringLiteral("premium-url"));
    banner.premiumOpens = banner.premiumUrl && banner.premiumUrl->startsWith(QLatin1String("https://"));
    return banner;
}

bool isActive(const UserInfo &info, const QDateTime &now)
{
    if (info.expired(now))
        return false;
    return !(info.total > 0 && info.upload + info.download >= info.total);
}

QString ago(const QDateTime &time, const QDateTime &now)
{
    const qint64 minutes = time.secsTo(now) / 60;
    if (minutes < 1)
        return QStringLiteral("только что");
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" мин назад");
    if (minutes >= 1440)
        return formatDate(time.toLocalTime());
    return QString::number(minutes / 60) + QStringLiteral(" ч назад");
}

}  // namespace zevi::serverlist
