#include "features/subscription/domain/server.h"

#include "core/common/json.h"
#include "features/subscription/domain/sub_parser.h"

#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>
#include <unordered_map>

namespace zevi {

namespace {

std::optional<qint64> int64Of(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(u);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    return std::nullopt;
}

std::optional<int> intOf(const Json &value)
{
    const auto wide = int64Of(value);
    if (!wide || *wide < std::numeric_limits<int>::min() || *wide > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(*wide);
}

// The member, or nullptr when it is absent or null.
const Json *memberOf(const Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Reads an optional text member: absent and null give nothing, anything but a string fails.
bool readOptionalText(const Json &object, const char *key, std::optional<QString> &into)
{
    const Json *value = memberOf(object, key);
    if (!value)
        return true;
    if (!value->is_string())
        return false;
    into = jsonText(*value);
    return true;
}

Json nullable(const std::optional<QString> &text)
{
    return text ? Json(toStd(*text)) : Json();
}

bool isSystemProtocol(const Json &protocol)
{
    if (!protocol.is_string())
        return false;
    const auto &name = protocol.get_ref<const std::string &>();
    return name == "freedom" || name == "blackhole" || name == "dns" || name == "loopback";
}

Json valueOr(const Json &object, const char *key)
{
    const Json *value = memberOf(object, key);
    return value ? *value : Json();
}

// Puts the edited outbound in place of the configuration's proxy outbound, keeping its tag.
Json editedConfig(const Json &config, const Json &originalOutbound, const Json &edited)
{
    Json copy = config;
    auto outbounds = copy.find("outbounds");
    if (outbounds == copy.end() || !outbounds->is_array())
        return copy;
    const Json protocol = valueOr(originalOutbound, "protocol");
    for (Json &candidate : *outbounds) {
        if (!candidate.is_object() || valueOr(candidate, "protocol") != protocol)
            continue;
        const Json tag = valueOr(candidate, "tag");
        const bool isProxy = tag.is_string() && tag.get_ref<const std::string &>() == "proxy";
        if (!isProxy && isSystemProtocol(protocol))
            continue;
        Json replacement = edited;
        if (candidate.contains("tag") && replacement.is_object())
            replacement["tag"] = candidate["tag"];
        candidate = std::move(replacement);
        break;
    }
    return copy;
}

const Json &firstOf(const Json &list)
{
    static const Json none;
    return list.is_array() && !list.empty() ? list.front() : none;
}

Server overridden(const Server &original, const Json &entry, const Json &out)
{
    static const Json empty = Json::object();
    const Json *settingsMember = memberOf(out, "settings");
    const Json &settings = settingsMember && settingsMember->is_object() ? *settingsMember : empty;
    const Json *peer = &settings;
    if (const Json *vnext = memberOf(settings, "vnext"); vnext && !firstOf(*vnext).is_null())
        peer = &firstOf(*vnext);
    else if (const Json *servers = memberOf(settings, "servers"); servers && !firstOf(*servers).is_null())
        peer = &firstOf(*servers);
    const Json *streamMember = memberOf(out, "streamSettings");
    const Json &stream = streamMember && streamMember->is_object() ? *streamMember : empty;

    Server server;
    server.source = original.source;
    const Json *name = memberOf(entry, "name");
    server.remark = name ? jsonText(*name) : original.remark;
    server.protocol = original.protocol;
    const Json *address = memberOf(*peer, "address");
    server.address = address ? jsonText(*address) : original.address;
    const Json *port = memberOf(*peer, "port");
    server.port = port ? intOf(*port).value_or(original.port) : original.port;
    const Json *network = memberOf(stream, "network");
    server.network = network ? jsonText(*network) : QStringLiteral("tcp");
    const Json *security = memberOf(stream, "security");
    server.security = security ? jsonText(*security) : QStringLiteral("none");
    server.setOutbound(out);
    if (original.fullConfig)
        server.fullConfig = editedConfig(*original.fullConfig, original.outbound(), out);
    server.fixedId = original.id();
    return server;
}

}  // namespace

UserInfo UserInfo::parse(const std::optional<QString> &header)
{
    UserInfo info;
    if (!header)
        return info;
    static const std::array<QRegularExpression, 4> patterns = {
        QRegularExpression(QStringLiteral(R"(upload\s*=\s*(\d+))")),
        QRegularExpression(QStringLiteral(R"(download\s*=\s*(\d+))")),
        QRegularExpression(QStringLiteral(R"(total\s*=\s*(\d+))")),
        QRegularExpression(QStringLiteral(R"(expire\s*=\s*(\d+))")),
    };
    const std::array<qint64 *, 4> fields = {&info.upload, &info.download, &info.total, &info.expire};
    for (size_t i = 0; i < patterns.size(); ++i) {
        const QRegularExpressionMatch match = patterns[i].match(*header);
        if (!match.hasMatch())
            continue;
        bool ok = false;
        const qint64 value = match.capturedView(1).toLongLong(&ok);
        *fields[i] = ok ? value : 0;
    }
    return info;
}

std::optional<UserInfo> UserInfo::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    UserInfo info;
    const std::array<std::pair<const char *, qint64 *>, 4> fields = {{
        {"u", &info.upload},
        {"d", &info.download},
        {"t", &info.total},
        {"e", &info.expire},
    }};
    for (const auto &[key, field] : fields) {
        const Json *value = memberOf(object, key);
        if (!value)
            continue;
        const auto number = int64Of(*value);
        if (!number)
            return std::nullopt;
        *field = *number;
    }
    return info;
}

Json UserInfo::toJson() const
{
    return Json{{"u", upload}, {"d", download}, {"t", total}, {"e", expire}};
}

bool UserInfo::expired(const QDateTime &now) const
{
    const auto date = expireDate();
    return date && *date < now;
}

double UserInfo::usedFraction() const
{
    if (total <= 0)
        return 0.0;
    // In floating point: the sum of two 64-bit figures may not fit.
    const double fraction = (double(upload) + double(download)) / double(total);
    return std::clamp(fraction, 0.0, 1.0);
}

std::optional<QDateTime> UserInfo::expireDate() const
{
    if (expire <= 0 || expire > std::numeric_limits<qint64>::max() / 1000)
        return std::nullopt;
    QDateTime date = QDateTime::fromMSecsSinceEpoch(expire * 1000);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

std::optional<SubRouting> Subscription::routing() const
{
    if (!routingHeader)
        return std::nullopt;
    return SubRouting::parseHeader(*routingHeader);
}

QString maskedAddress(const QString &url)
{
    const QUrl parsed(url);
    if (!parsed.isValid() || parsed.host().isEmpty())
        return QString();
    return parsed.host() + QStringLiteral("/••••••");
}

QString Subscription::maskedUrl() const
{
    return maskedAddress(url);
}

void Subscription::applyOverrides()
{
    if (!overrides.is_object() || overrides.empty())
        return;
    // The object's own lookup is linear; index it once for the whole list.
    std::unordered_map<std::string_view, const Json *> entries;
    entries.reserve(overrides.size());
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        entries.emplace(it.key(), &*it);
    for (Server &server : servers) {
        const auto entry = entries.find(toStd(server.id()));
        if (entry == entries.end())
            continue;
        // Entries are written with an outbound object; anything else cannot be applied.
        const Json *out = memberOf(*entry->second, "outbound");
        if (!out || !out->is_object())
            continue;
        server = overridden(server, *entry->second, *out);
    }
}

Json Subscription::toJson() const
{
    Json servers = Json::array();
    for (const Server &server : this->servers)
        servers.push_back(toStd(server.source));
    Json object = Json::object();
    object["id"] = toStd(id);
    object["url"] = toStd(url);
    object["title"] = toStd(title);
    object["info"] = userInfo.toJson();
    object["at"] = updatedAt ? Json(updatedAt->toMSecsSinceEpoch()) : Json();
    object["announce"] = nullable(announce);
    object["support"] = nullable(supportUrl);
    object["web"] = nullable(webUrl);
    object["hours"] = updateHours ? Json(*updateHours) : Json();
    object["routing"] = nullable(routingHeader);
    object["manual"] = manual;
    object["servers"] = std::move(servers);
    object["params"] = params.toJson();
    object["ov"] = overrides.is_object() ? overrides : Json::object();
    return object;
}

std::optional<Subscription> Subscription::fromJson(const Json &object)
{
    return fromJson(object, serverFromSource);
}

std::optional<Subscription> Subscription::fromJson(const Json &object,
                                                   const std::function<std::optional<Server>(const QString &)> &rebuild)
{
    if (!object.is_object())
        return std::nullopt;
    const Json *id = memberOf(object, "id");
    const Json *url = memberOf(object, "url");
    const Json *title = memberOf(object, "title");
    const Json *info = memberOf(object, "info");
    if (!id || !id->is_string() || !url || !url->is_string() || !title || !title->is_string() || !info)
        return std::nullopt;
    const auto userInfo = UserInfo::fromJson(*info);
    if (!userInfo)
        return std::nullopt;

    Subscription subscription{.id = jsonText(*id), .title = jsonText(*title), .url = jsonText(*url), .userInfo = *userInfo};

    if (const Json *at = memberOf(object, "at")) {
        const auto ms = int64Of(*at);
        if (!ms)
            return std::nullopt;
        // A time Qt cannot represent only means "never refreshed".
        if (QDateTime date = QDateTime::fromMSecsSinceEpoch(*ms); date.isValid())
            subscription.updatedAt = date;
    }
    if (!readOptionalText(object, "announce", subscription.announce)
        || !readOptionalText(object, "support", subscription.supportUrl)
        || !readOptionalText(object, "web", subscription.webUrl)
        || !readOptionalText(object, "routing", subscription.routingHeader))
        return std::nullopt;
    if (const Json *hours = memberOf(object, "hours")) {
        subscription.updateHours = intOf(*hours);
        if (!subscription.updateHours)
            return std::nullopt;
    }
    if (const Json *manual = memberOf(object, "manual")) {
        if (!manual->is_boolean())
            return std::nullopt;
        subscription.manual = manual->get<bool>();
    }
    if (const Json *params = memberOf(object, "params")) {
        if (!params->is_object())
            return std::nullopt;
        subscription.params = ProviderParams::fromJson(*params);
    }
    if (const Json *overrides = memberOf(object, "ov")) {
        if (!overrides->is_object())
            return std::nullopt;
        for (const auto &item : overrides->items()) {
            if (!item.value().is_object())
                return std::nullopt;
        }
        subscription.overrides = *overrides;
    }

    const Json *servers = memberOf(object, "servers");
    if (!servers || !servers->is_array())
        return std::nullopt;
    subscription.servers.reserve(servers->size());
    for (const Json &source : *servers) {
        if (auto server = rebuild(jsonText(source)))
            subscription.servers.push_back(std::move(*server));
    }
    subscription.applyOverrides();
    return subscription;
}

}  // namespace zevi
