#pragma once
// The user's choices, stored as one JSON object.

#include "core/common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zevi {

enum class RoutingMode { subscription, global, ruDirect };
enum class PingMethod { tcp, realDelay };
enum class ProxyMode { tun, proxyOnly };
enum class SplitMode { off, onlySelected, exceptSelected };
enum class ThemeSetting { dark, light, system };

QString enumName(RoutingMode value);
QString enumName(PingMethod value);
QString enumName(ProxyMode value);
QString enumName(SplitMode value);
QString enumName(ThemeSetting value);

inline const QString kDefaultPingUrl = QStringLiteral("https://www.gstatic.com/generate_204");

struct AppSettings {
    bool autoConnectOnLaunch = false;
    bool autoConnectOnBoot = false;
    bool autoSelect = false;
    QString preferredProtocol = QStringLiteral("any");
    ProxyMode proxyMode = ProxyMode::tun;
    bool killSwitch = false;
    bool systemProxy = true;
    bool dataNoticeAccepted = false;
    QString dismissedUpdate;
    QString dismissedAnnouncement;
    QString updatePromptVersion;
    qint64 updatePromptAt = 0;
    bool statsEnabled = true;
    bool statsNoticeShown = false;
    bool pushEnabled = true;
    int mtu = 1500;
    RoutingMode routingMode = RoutingMode::subscription;
    QString domainStrategy = QStringLiteral("IPIfNonMatch");
    QStringList directRules;
    QStringList proxyRules;
    QStringList blockRules;
    bool torrentDirect = true;
    bool blockQuic = false;
    bool sniffing = true;
    SplitMode splitMode = SplitMode::off;
    QStringList splitApps;
    bool fragment = false;
    QString fragmentLength = QStringLiteral("10-20");
    QString fragmentDelay = QStringLiteral("0");
    bool mux = false;
    int muxConcurrency = 8;
    QString fingerprint = QStringLiteral("subscription");
    QString remoteDns = QStringLiteral("https://1.1.1.1/dns-query");
    QString directDns = QStringLiteral("77.88.8.8");
    bool ipv6 = false;
    PingMethod pingMethod = PingMethod::tcp;
    QString pingUrl = kDefaultPingUrl;
    bool sortByPing = false;
    bool pingOnOpen = true;
    bool updateOnLaunch = true;
    int updateHours = 0;
    QString userAgent = QStringLiteral("zevi");
    bool sendHwid = true;
    QString hwidOverride;
    int socksPort = 10808;
    int httpPort = 10809;
    bool allowLan = false;
    ThemeSetting theme = ThemeSetting::dark;
    QString logLevel = QStringLiteral("warning");

    // The 49 keys in their fixed order.
    Json toJson() const;
    // Missing keys take their defaults; a value of the wrong type fails the whole reading.
    static std::optional<AppSettings> fromJson(const Json &object);

    bool operator==(const AppSettings &) const = default;
};

}  // namespace zevi
