#pragma once
// The records every layer shares: one proxy server, one subscription, its traffic figures.

#include "core/common/json.h"
#include "features/subscription/domain/provider_params.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zevi {

// Removes emoji and pictographs, collapses white space, trims.
QString stripEmoji(const QString &text);

// One proxy endpoint, ready to be placed into the core's configuration. Only `source` is
// stored; the rest is rebuilt from it on load (or read from the cache of what parsing derives).
struct Server {
    QString source;
    QString remark;
    QString protocol;
    QString address;
    int port = 0;
    QString network;
    QString security;
    std::optional<Json> fullConfig;
    std::optional<QString> fixedId;

    // The core's outbound for this server; null when none was given. A share link's outbound is
    // built from the link when first read (most parsed servers are never connected to); copies
    // share it, and reading it from several threads at once is safe.
    const Json &outbound() const;
    void setOutbound(Json outbound);
    // The outbound is the one parseLink builds from `link`, which it has already accepted.
    void setOutboundFromLink(const QString &link);

    // Identity everywhere: selection, latencies, overrides, fallbacks.
    QString id() const;
    QString name() const;
    QString description() const;
    QString protocolLabel() const;
    QString details() const;
    std::optional<QString> countryCode() const;
    bool isPlaceholder() const;
    Json toJson() const;

private:
    struct LazyOutbound;
    std::shared_ptr<LazyOutbound> m_outbound;
};

struct UserInfo {
    qint64 upload = 0;
    qint64 download = 0;
    qint64 total = 0;   // 0 or less: no limit known
    qint64 expire = 0;  // seconds since the epoch; 0 or less: no expiry

    // Reads a "subscription-userinfo" header; a missing header gives all zeros.
    static UserInfo parse(const std::optional<QString> &header);
    static std::optional<UserInfo> fromJson(const Json &object);
    Json toJson() const;

    bool expired(const QDateTime &now) const;
    double usedFraction() const;
    std::optional<QDateTime> expireDate() const;
};

// One provider address with its servers, provider data and the user's edits.
struct Subscription {
    QString id;
    QString title;
    QString url;
    UserInfo userInfo;
    std::optional<QDateTime> updatedAt;
    std::optional<QString> announce;
    std::optional<QString> supportUrl;
    std::optional<QString> webUrl;
    std::optional<int> updateHours;
    std::optional<QString> routingHeader;
    std::vector<Server> servers;
    bool manual = false;
    ProviderParams params;
    // Unedited server id -> {"name": display name, "outbound": edited outbound}.
    Json overrides = Json::object();

    std::optional<SubRouting> routing() const;
    // The host followed by "/••••••", or "" when the address has no host.
    QString maskedUrl() const;
    // Rebuilds `servers` from the unedited servers and `overrides`.
    void applyOverrides();

    Json toJson() const;
    // Nothing when a required key is missing or of the wrong type. `rebuild` makes a server from
    // its stored source (serverFromSource, unless a cache knows it already).
    static std::optional<Subscription> fromJson(const Json &object);
    static std::optional<Subscription> fromJson(const Json &object,
                                                const std::function<std::optional<Server>(const QString &)> &rebuild);
};

// An address as the screens may show it: the host followed by "/••••••", or "" without a host.
QString maskedAddress(const QString &url);

}  // namespace zevi
