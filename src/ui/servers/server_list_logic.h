#pragma once
// What the server list and the subscription profile show, as pure functions of the records, the
// latencies and the time: order of rows, summary and traffic lines, the provider's banner.

#include "features/subscription/domain/server.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace zevi::serverlist {

// Sort key of a server without a measurement or without an answer.
inline constexpr int kUnmeasuredRank = 1 << 30;

// Positions into `servers` in display order: stored order, or by latency (stable) when sorting.
std::vector<int> orderedIndexes(const std::vector<Server> &servers, const QHash<QString, int> &pings, bool sortByPing);

// "3 серв." for the hand-added collection; else last update and refresh period joined by " · ".
QString summaryLine(const Subscription &subscription, int settingsUpdateHours);

// Used traffic over the limit ("… / ∞" without one).
QString trafficText(const UserInfo &info);

// "Без срока" or "до dd.MM.yyyy" in local time.
QString expiryText(const UserInfo &info);

// "…", "—", "н/д" or "<n> мс".
QString pingText(std::optional<int> latency, bool measuring);

// The announcement line: nothing for the hand-added collection.
QString announcementOf(const Subscription &subscription);

struct ProviderBanner {
    std::optional<QString> info;
    std::optional<QString> link;
    QString buttonText;           // "Открыть" when the provider names none
    std::optional<QColor> frame;  // nothing: the accent colour
    bool tappable = false;        // only https links open
    std::optional<QString> premiumUrl;
    bool premiumOpens = false;  // the "Премиум" button is shown for https addresses only

    bool empty() const { return !info && !premiumUrl; }
};

// From the subscription's provider parameters; the caller checks that the provider is recognised.
ProviderBanner providerBanner(const Subscription &subscription, qint64 nowSeconds);

// "#ff0000" or "80ff0000": the low 24 bits, fully opaque; nothing when absent or not a number.
std::optional<QColor> frameColour(const std::optional<QString> &value);

// Not expired and not over its traffic limit.
bool isActive(const UserInfo &info, const QDateTime &now);

// "только что", "5 мин назад", "3 ч назад", or the date from a day on.
QString ago(const QDateTime &time, const QDateTime &now);

}  // namespace zevi::serverlist
