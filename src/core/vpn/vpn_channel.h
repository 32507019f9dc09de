#pragma once
// What the backend is asked to run, and the status events it publishes.

#include <QMetaType>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace zevi {

// A server to fall back to, with its ready-built core configuration.
struct VpnFallback {
    QString id;
    QString name;
    QString config;

    bool operator==(const VpnFallback &) const = default;
};

struct VpnProfile {
    QString config;          // the core configuration, JSON text
    QString serverName;
    QString serverId;
    std::vector<VpnFallback> fallbacks;
    QString mode = QStringLiteral("proxy");  // "tun" or "proxy"
    int mtu = 1500;
    bool ipv6 = false;
    QString split = QStringLiteral("off");   // "off", "only" or "except"
    QStringList apps;
    bool killSwitch = false;
    // The local ports and whether to point the desktop's proxy at them. Not part of the JSON form:
    // they only matter to this machine's backend.
    int httpPort = 0;
    int socksPort = 0;
    bool systemProxy = false;

    // An object with "config", "serverName", "serverId", "fallbacks", "mode", "mtu", "ipv6",
    // "split", "apps", "killSwitch" in this order.
    QString toJson() const;
    // Nothing unless the text is such an object; missing members keep their defaults.
    static std::optional<VpnProfile> fromJson(const QString &text);

    bool operator==(const VpnProfile &) const = default;
};

enum class VpnState { idle, connecting, connected, stopping, error };

// "idle", "connecting", "connected", "stopping", "error".
QString toString(VpnState state);

// One status event. `error` is set only with the error state; `server` is empty for idle and
// error; `since` (milliseconds since the epoch) is 0 unless connected; byte counts and per-second
// speeds are never negative.
struct VpnStatus {
    VpnState state = VpnState::idle;
    std::optional<QString> error;
    QString server;
    qint64 since = 0;
    qint64 upTotal = 0;
    qint64 downTotal = 0;
    qint64 upSpeed = 0;
    qint64 downSpeed = 0;

    static VpnStatus idle() { return {}; }
    static VpnStatus connecting(const QString &server) { return {.state = VpnState::connecting, .server = server}; }
    static VpnStatus stopping(const QString &server) { return {.state = VpnState::stopping, .server = server}; }
    static VpnStatus failed(const QString &text) { return {.state = VpnState::error, .error = text}; }

    bool operator==(const VpnStatus &) const = default;
};

}  // namespace zevi

Q_DECLARE_METATYPE(zevi::VpnStatus)
