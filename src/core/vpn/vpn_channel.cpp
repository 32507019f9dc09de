/*
 * Converts a VpnProfile to and from JSON text and names each VpnState. fromJson starts from a
 * default profile and takes a field only when its key holds the right type, through textAt, intAt
 * and flagAt. Bad input therefore never fails field by field: only text that is not a JSON object
 * gives nothing. toJson writes the same keys fromJson reads, so a profile survives the round trip.
 */
#include "core/vpn/vpn_channel.h"

#include "core/common/json.h"

#include <climits>

namespace zevi {

namespace {

QString textAt(const Json &object, const char *key, const QString &fallback)
{
    const auto it = object.find(key);
    // Wrong types fall back too: a number under a text key gives the fallback.
    return it != object.end() && it->is_string() ? fromStd(it->get<std::string>()) : fallback;
}

int intAt(const Json &object, const char *key, int fallback)
{
    const auto it = object.find(key);
    // Floats are rejected here, so an mtu of 1400.5 keeps the default.
    if (it == object.end() || !it->is_number_integer())
        return fallback;
    if (it->is_number_unsigned())
        return it->get<quint64>() <= quint64(INT_MAX) ? int(it->get<quint64>()) : fallback;
    const qint64 value = it->get<qint64>();
    return value >= INT_MIN && value <= INT_MAX ? int(value) : fallback;
}

bool flagAt(const Json &object, const char *key, bool fallback)
{
    const auto it = object.find(key);
    return it != object.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

}  // namespace

QString VpnProfile::toJson() const
{
    Json fallbackList = Json::array();
    for (const VpnFallback &fallback : fallbacks)
        fallbackList.push_back({{"id", toStd(fallback.id)}, {"name", toStd(fallback.name)}, {"config", toStd(fallback.config)}});
    Json appList = Json::array();
    for (const QString &app : apps)
        appList.push_back(toStd(app));
    const Json document = {
        {"config", toStd(config)},
        {"serverName", toStd(serverName)},
        {"serverId", toStd(serverId)},
        {"fallbacks", std::move(fallbackList)},
        {"mode", toStd(mode)},
        {"mtu", mtu},
        {"ipv6", ipv6},
        {"split", toStd(split)},
        {"apps", std::move(appList)},
        {"killSwitch", killSwitch},
    };
    return fromStd(dumpJson(document));
}

std::optional<VpnProfile> VpnProfile::fromJson(const QString &text)
{
    const std::optional<Json> document = parseJson(text);
    if (!document || !document->is_object())
        return std::nullopt;
    VpnProfile profile;
    profile.config = textAt(*document, "config", profile.config);
    profile.serverName = textAt(*document, "serverName", profile.serverName);
    profile.serverId = textAt(*document, "serverId", profile.serverId);
    if (const auto it = document->find("fallbacks"); it != document->end() && it->is_array()) {
        for (const Json &entry : *it) {
            if (entry.is_object())
                profile.fallbacks.push_back({textAt(entry, "id", {}), textAt(entry, "name", {}), textAt(entry, "config", {})});
        }
    }
    profile.mode = textAt(*document, "mode", profile.mode);
    profile.mtu = intAt(*document, "mtu", profile.mtu);
    profile.ipv6 = flagAt(*document, "ipv6", profile.ipv6);
    profile.split = textAt(*document, "split", profile.split);
    if (const auto it = document->find("apps"); it != document->end() && it->is_array()) {
        for (const Json &app : *it) {
            // Non-string entries are dropped, keeping the order of the rest.
            if (app.is_string())
                profile.apps.append(fromStd(app.get<std::string>()));
        }
    }
    profile.killSwitch = flagAt(*document, "killSwitch", profile.killSwitch);
    return profile;
}

QString toString(VpnState state)
{
    switch (state) {
    case VpnState::idle: return QStringLiteral("idle");
    case VpnState::connecting: return QStringLiteral("connecting");
    case VpnState::connected: return QStringLiteral("connected");
    case VpnState::stopping: return QStringLiteral("stopping");
    case VpnState::error: return QStringLiteral("error");
    }
    // Reached only for a value outside the enum's listed states; it yields an empty string.
    return {};
}

}  // namespace zevi
