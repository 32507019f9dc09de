#include "features/subscription/domain/sing_box_parser.h"

#include "core/common/text.h"
#include "features/subscription/domain/json_members.h"
#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/share_link_builder.h"
#include "features/subscription/domain/sub_parser.h"

#include <QStringList>

#include <string>

namespace zevi {

using namespace json_members_detail;
using namespace share_link_detail;

namespace {

std::optional<QString> textMember(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    return value ? std::optional<QString>(jsonText(*value)) : std::nullopt;
}

std::optional<QString> stringMember(const Json &object, const char *key)
{
    const Json *value = member(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_string())
        throw MalformedDocumentError(std::string("\"") + key + "\" is not text");
    return fromStd(value->get_ref<const std::string &>());
}

std::optional<QString> alpnOf(const Json &object)
{
    const Json *alpn = member(object, "alpn");
    if (!alpn)
        return std::nullopt;
    if (!alpn->is_array())
        throw MalformedDocumentError("\"alpn\" is not a list");
    QStringList parts;
    for (const Json &item : *alpn)
        parts << jsonText(item);
    return parts.join(QLatin1Char(','));
}

// sing-box writes host names as a list; a link carries one.
std::optional<QString> hostOf(const Json *value)
{
    if (!value)
        return std::nullopt;
    if (value->is_array())
        return value->empty() ? std::nullopt : std::optional<QString>(jsonText(value->front()));
    return jsonText(*value);
}

}  // namespace

std::optional<Server> fromSingBox(const Json &o)
{
    const QString type = jsonTextAt(o, "type");
    const bool known = type == QLatin1String("vless") || type == QLatin1String("trojan")
        || type == QLatin1String("shadowsocks") || type == QLatin1String("hysteria2")
        || type == QLatin1String("vmess") || type == QLatin1String("socks");

    const Json &tls = objectMember(o, "tls");
    const Json &reality = objectMember(tls, "reality");
    const Json &utls = objectMember(tls, "utls");
    const Json &transport = objectMember(o, "transport");
    const Json &obfs = objectMember(o, "obfs");

    const QString name = percentEncodeComponent(jsonTextAt(o, "tag"));
    const QString host = hostPart(jsonTextAt(o, "server"));
    const QString port = jsonTextAt(o, "server_port");

    auto isTrue = [](const Json &object, const char *key) {
        const auto it = object.find(key);
        return it != object.end() && it->is_boolean() && it->get<bool>();
    };
    const QString security = isTrue(reality, "enabled") ? QStringLiteral("reality")
        : isTrue(tls, "enabled")                         ? QStringLiteral("tls")
                                                         : QStringLiteral("none");

    std::optional<QString> hostHeader;
    const Json *headers = member(transport, "headers");
    if (headers && headers->is_object())
        hostHeader = hostOf(member(*headers, "Host"));
    if (!hostHeader)
        hostHeader = hostOf(member(transport, "host"));

    QueryMap query = {
        {QStringLiteral("type"), stringMember(transport, "type").value_or(QStringLiteral("tcp"))},
        {QStringLiteral("security"), security},
        {QStringLiteral("sni"), stringMember(tls, "server_name")},
        {QStringLiteral("fp"), stringMember(utls, "fingerprint")},
        {QStringLiteral("pbk"), stringMember(reality, "public_key")},
        {QStringLiteral("sid"), stringMember(reality, "short_id")},
        {QStringLiteral("alpn"), alpnOf(tls)},
        {QStringLiteral("path"), stringMember(transport, "path")},
        {QStringLiteral("host"), hostHeader},
        {QStringLiteral("serviceName"), stringMember(transport, "service_name")},
    };
    const std::optional<QString> flow = stringMember(o, "flow");
    if (!known)
        return std::nullopt;

    const QString address = host + QLatin1Char(':') + port;
    if (type == QLatin1String("vless")) {
        query.emplace_back(QStringLiteral("flow"), flow);
        return parseLink(QStringLiteral("vless://") + jsonTextAt(o, "uuid") + QLatin1Char('@') + address
                         + QLatin1Char('?') + q(query) + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("trojan")) {
        return parseLink(QStringLiteral("trojan://") + percentEncodeComponent(jsonTextAt(o, "password"))
                         + QLatin1Char('@') + address + QLatin1Char('?') + q(query) + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("shadowsocks")) {
        const QString user = jsonTextAt(o, "method") + QLatin1Char(':') + jsonTextAt(o, "password");
        return parseLink(QStringLiteral("ss://") + percentEncodeComponent(user) + QLatin1Char('@') + address
                         + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("socks")) {
        // A socks link speaks version 5 only.
        const QString version = jsonTextAt(o, "version");
        if (!version.isEmpty() && version != QLatin1String("5"))
            return std::nullopt;
        return parseLink(QStringLiteral("socks://") + socksCredential(jsonTextAt(o, "username"), jsonTextAt(o, "password"))
                         + address + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("hysteria2")) {
        const QueryMap own = {
            {QStringLiteral("sni"), queryValue(query, QStringLiteral("sni"))},
            {QStringLiteral("obfs"), textMember(obfs, "type")},
            {QStringLiteral("obfs-password"), textMember(obfs, "password")},
        };
        return parseLink(QStringLiteral("hysteria2://") + percentEncodeComponent(jsonTextAt(o, "password"))
                         + QLatin1Char('@') + address + QLatin1Char('?') + q(own) + QLatin1Char('#') + name);
    }

    const Json *alterId = member(o, "alter_id");
    const Json *cipher = member(o, "security");
    Json body = Json::object();
    body["ps"] = toStd(jsonTextAt(o, "tag"));
    body["add"] = toStd(jsonTextAt(o, "server"));
    body["port"] = o.contains("server_port") ? o["server_port"] : Json();
    body["id"] = toStd(jsonTextAt(o, "uuid"));
    body["aid"] = alterId ? *alterId : Json(0);
    body["scy"] = cipher ? toStd(jsonText(*cipher)) : std::string("auto");
    body["net"] = queryJson(query, QStringLiteral("type"));
    body["tls"] = security == QLatin1String("tls") ? "tls" : "";
    body["sni"] = queryJson(query, QStringLiteral("sni"));
    body["host"] = queryJson(query, QStringLiteral("host"));
    body["path"] = queryJson(query, QStringLiteral("path"));
    body["fp"] = queryJson(query, QStringLiteral("fp"));
    return parseLink(vmessLink(body));
}

}  // namespace zevi
