#include "features/subscription/domain/clash_parser.h"

#include "core/common/json.h"
#include "core/common/text.h"
#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/plain_yaml.h"
#include "features/subscription/domain/share_link_builder.h"
#include "features/subscription/domain/sub_parser.h"

#include <QByteArray>
#include <yaml-cpp/yaml.h>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zevi {

using namespace share_link_detail;

namespace {

// The few operations the Clash mapping needs, over yaml-cpp nodes and PlainYaml alike.
bool isAbsent(const YAML::Node &node)
{
    return !node.IsDefined() || node.IsNull();
}
bool isAbsent(const PlainYaml *node)
{
    return !node || node->kind == PlainYaml::Kind::Null;
}
bool isScalar(const YAML::Node &node)
{
    return node.IsScalar();
}
bool isScalar(const PlainYaml *node)
{
    return node && node->kind == PlainYaml::Kind::Scalar;
}
bool isMap(const YAML::Node &node)
{
    return node.IsMap();
}
bool isMap(const PlainYaml *node)
{
    return node && node->kind == PlainYaml::Kind::Map;
}
bool isSequence(const YAML::Node &node)
{
    return node.IsSequence();
}
bool isSequence(const PlainYaml *node)
{
    return node && node->kind == PlainYaml::Kind::Sequence;
}
const std::string &scalarText(const YAML::Node &node)
{
    return node.Scalar();
}
const std::string &scalarText(const PlainYaml *node)
{
    return node->text;
}
// Quoted scalars are text even when they read "true" or "443".
bool isPlainScalar(const YAML::Node &node)
{
    return node.IsScalar() && node.Tag() != "!";
}
bool isPlainScalar(const PlainYaml *node)
{
    return isScalar(node) && !node->quoted;
}
template <typename F>
void forEachItem(const YAML::Node &node, F &&f)
{
    for (const YAML::Node &item : node) {
        if (!f(item))
            break;
    }
}
template <typename F>
void forEachItem(const PlainYaml *node, F &&f)
{
    for (const PlainYaml &item : node->items) {
        if (!f(&item))
            break;
    }
}
template <typename F>
void forEachPair(const YAML::Node &node, F &&f)
{
    for (const auto &item : node) {
        if (!f(YAML::Node(item.first), YAML::Node(item.second)))
            break;
    }
}
template <typename F>
void forEachPair(const PlainYaml *node, F &&f)
{
    for (std::size_t i = 0; i + 1 < node->items.size(); i += 2) {
        if (!f(&node->items[i], &node->items[i + 1]))
            break;
    }
}

// Writing a collection as text is capped: aliases let a small document describe a huge tree.
constexpr std::size_t kMaxYamlText = 64 * 1024;
constexpr int kMaxYamlTextDepth = 64;

template <typename Node>
void writeYaml(const Node &node, std::string &out, int depth)
{
    if (out.size() >= kMaxYamlText)
        return;
    if (isScalar(node)) {
        out += scalarText(node);
    } else if (isAbsent(node)) {
        out += "null";
    } else if (depth >= kMaxYamlTextDepth) {
        out += "...";
    } else if (isSequence(node)) {
        out += '[';
        bool first = true;
        forEachItem(node, [&](const Node &item) {
            if (!first)
                out += ", ";
            first = false;
            writeYaml(item, out, depth + 1);
            return out.size() < kMaxYamlText;
        });
        out += ']';
    } else if (isMap(node)) {
        out += '{';
        bool first = true;
        forEachPair(node, [&](const Node &key, const Node &value) {
            if (!first)
                out += ", ";
            first = false;
            writeYaml(key, out, depth + 1);
            out += ": ";
            writeYaml(value, out, depth + 1);
            return out.size() < kMaxYamlText;
        });
        out += '}';
    }
    if (out.size() > kMaxYamlText)
        out.resize(kMaxYamlText);
}

template <typename Node>
std::optional<QString> yamlText(const Node &node)
{
    if (isAbsent(node))
        return std::nullopt;
    if (isScalar(node))
        return fromStd(scalarText(node));
    std::string out;
    writeYaml(node, out, 0);
    return fromStd(out);
}

template <typename Node>
bool isYamlTrue(const Node &node)
{
    if (!isPlainScalar(node))
        return false;
    const std::string &value = scalarText(node);
    return value == "true" || value == "True" || value == "TRUE";
}

// An integer scalar becomes a JSON number, anything else its text.
template <typename Node>
Json yamlScalarJson(const Node &node)
{
    if (isAbsent(node))
        return Json();
    if (isPlainScalar(node)) {
        const std::string &value = scalarText(node);
        const std::size_t digits = value.find_first_not_of("+-") == 1 ? 1 : 0;
        if (value.size() > digits && value.find_first_not_of("0123456789", digits) == std::string::npos) {
            bool ok = false;
            const qlonglong number = QByteArray::fromStdString(value).toLongLong(&ok);
            if (ok)
                return Json(std::int64_t(number));
        }
    }
    return Json(toStd(yamlText(node).value_or(QString())));
}

// The keys of one Clash mapping, read once: looking keys up in yaml-cpp walks the whole mapping.
template <typename Node>
class YamlFields {
public:
    explicit YamlFields(const Node &map)
    {
        forEachPair(map, [this](const Node &key, const Node &value) {
            if (isScalar(key))
                m_fields.emplace(scalarText(key), value);
            return true;
        });
    }

    Node operator[](const std::string &key) const
    {
        const auto it = m_fields.find(key);
        return it == m_fields.end() ? Node() : it->second;
    }

    std::optional<QString> text(const std::string &key) const { return yamlText((*this)[key]); }

    // A nested mapping; nothing when absent, raises when it is something else.
    std::optional<YamlFields> mapping(const std::string &key) const
    {
        const Node node = (*this)[key];
        if (isAbsent(node))
            return std::nullopt;
        if (!isMap(node))
            throw MalformedDocumentError("\"" + key + "\" is not a mapping");
        return YamlFields(node);
    }

private:
    std::unordered_map<std::string, Node> m_fields;
};

template <typename Node>
std::optional<QString> subText(const std::optional<YamlFields<Node>> &map, const std::string &key)
{
    return map ? map->text(key) : std::nullopt;
}

template <typename Node>
std::optional<Server> clashProxy(const Node &proxy)
{
    const YamlFields<Node> p(proxy);
    const auto wsOpts = p.mapping("ws-opts");
    const auto grpcOpts = p.mapping("grpc-opts");
    const auto realityOpts = p.mapping("reality-opts");
    const auto wsHeaders = wsOpts ? wsOpts->mapping("headers") : std::nullopt;

    std::optional<QString> alpn;
    const Node alpnNode = p["alpn"];
    if (!isAbsent(alpnNode)) {
        if (!isSequence(alpnNode))
            throw MalformedDocumentError("\"alpn\" is not a list");
        std::string joined;
        bool first = true;
        forEachItem(alpnNode, [&](const Node &item) {
            if (!first)
                joined += ',';
            first = false;
            writeYaml(item, joined, 0);
            return joined.size() < kMaxYamlText;
        });
        alpn = fromStd(joined);
    }

    const QString type = p.text("type").value_or(QString());
    const QString rawName = p.text("name").value_or(QString());
    const QString name = percentEncodeComponent(rawName);
    const QString server = p.text("server").value_or(QString());
    const QString port = p.text("port").value_or(QString());
    const QString network = p.text("network").value_or(QStringLiteral("tcp"));
    const QString address = hostPart(server) + QLatin1Char(':') + port;
    const bool tls = isYamlTrue(p["tls"]);

    const QString security = realityOpts ? QStringLiteral("reality")
        : tls                            ? QStringLiteral("tls")
                                         : QStringLiteral("none");
    std::optional<QString> sni = p.text("servername");
    if (!sni)
        sni = p.text("sni");

    QueryMap query = {
        {QStringLiteral("type"), network},
        {QStringLiteral("security"), security},
        {QStringLiteral("sni"), sni},
        {QStringLiteral("fp"), p.text("client-fingerprint")},
        {QStringLiteral("pbk"), subText(realityOpts, "public-key")},
        {QStringLiteral("sid"), subText(realityOpts, "short-id")},
        {QStringLiteral("alpn"), alpn},
        {QStringLiteral("path"), subText(wsOpts, "path")},
        {QStringLiteral("host"), subText(wsHeaders, "Host")},
        {QStringLiteral("serviceName"), subText(grpcOpts, "grpc-service-name")},
    };

    if (type == QLatin1String("vless")) {
        query.emplace_back(QStringLiteral("flow"), p.text("flow"));
        return parseLink(QStringLiteral("vless://") + p.text("uuid").value_or(QString()) + QLatin1Char('@')
                         + address + QLatin1Char('?') + q(query) + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("trojan")) {
        // Clash trojan always runs over TLS.
        setQuery(query, QStringLiteral("security"), realityOpts ? QStringLiteral("reality") : QStringLiteral("tls"));
        return parseLink(QStringLiteral("trojan://") + percentEncodeComponent(p.text("password").value_or(QString()))
                         + QLatin1Char('@') + address + QLatin1Char('?') + q(query) + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("ss")) {
        const QString user = p.text("cipher").value_or(QString()) + QLatin1Char(':')
            + p.text("password").value_or(QString());
        return parseLink(QStringLiteral("ss://") + percentEncodeComponent(user) + QLatin1Char('@') + address
                         + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("hysteria2")) {
        const QueryMap own = {
            {QStringLiteral("sni"), p.text("sni")},
            {QStringLiteral("obfs"), p.text("obfs")},
            {QStringLiteral("obfs-password"), p.text("obfs-password")},
        };
        return parseLink(QStringLiteral("hysteria2://")
                         + percentEncodeComponent(p.text("password").value_or(QString())) + QLatin1Char('@')
                         + address + QLatin1Char('?') + q(own) + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("socks5")) {
        // A socks link has no TLS; such a proxy would silently run in the clear.
        if (tls)
            return std::nullopt;
        return parseLink(QStringLiteral("socks://")
                         + socksCredential(p.text("username").value_or(QString()), p.text("password").value_or(QString()))
                         + address + QLatin1Char('#') + name);
    }
    if (type == QLatin1String("vmess")) {
        const Node alterId = p["alterId"];
        Json body = Json::object();
        body["ps"] = toStd(rawName);
        body["add"] = toStd(server);
        body["port"] = yamlScalarJson(p["port"]);
        body["id"] = toStd(p.text("uuid").value_or(QString()));
        body["aid"] = isAbsent(alterId) ? Json(0) : yamlScalarJson(alterId);
        body["scy"] = toStd(p.text("cipher").value_or(QStringLiteral("auto")));
        body["net"] = toStd(network);
        body["tls"] = tls ? "tls" : "";
        body["sni"] = queryJson(query, QStringLiteral("sni"));
        body["host"] = queryJson(query, QStringLiteral("host"));
        body["path"] = queryJson(query, QStringLiteral("path"));
        body["fp"] = queryJson(query, QStringLiteral("fp"));
        return parseLink(vmessLink(body));
    }
    return std::nullopt;
}

template <typename Node>
std::vector<Server> clashServers(const Node &document)
{
    if (!isMap(document))
        return {};
    const Node proxies = YamlFields<Node>(document)["proxies"];
    if (!isSequence(proxies))
        return {};
    std::vector<Server> servers;
    forEachItem(proxies, [&](const Node &proxy) {
        if (isMap(proxy)) {
            if (auto server = clashProxy(proxy))
                servers.push_back(std::move(*server));
        }
        return true;
    });
    return servers;
}

// The JSON tree as the plain YAML reader would have given it; parseJson has bounded the depth.
PlainYaml plainYamlOf(const Json &value)
{
    PlainYaml node;
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        break;
    case Json::value_t::string:
        node.kind = PlainYaml::Kind::Scalar;
        node.quoted = true;
        node.text = value.get_ref<const std::string &>();
        break;
    case Json::value_t::array:
        node.kind = PlainYaml::Kind::Sequence;
        node.items.reserve(value.size());
        for (const Json &item : value)
            node.items.push_back(plainYamlOf(item));
        break;
    case Json::value_t::object:
        node.kind = PlainYaml::Kind::Map;
        node.items.reserve(value.size() * 2);
        for (auto it = value.begin(); it != value.end(); ++it) {
            node.items.push_back(PlainYaml{.kind = PlainYaml::Kind::Scalar, .text = it.key()});
            node.items.push_back(plainYamlOf(it.value()));
        }
        break;
    default:
        // Numbers and flags, written as YAML would spell them.
        node.kind = PlainYaml::Kind::Scalar;
        node.text = value.dump();
        break;
    }
    return node;
}

}  // namespace

bool isClashJson(const Json &document)
{
    if (!document.is_object() || document.contains("outbounds"))
        return false;
    const auto proxies = document.find("proxies");
    return proxies != document.end() && proxies->is_array();
}

std::vector<Server> fromClashJson(const Json &document)
{
    if (!isClashJson(document))
        return {};
    const PlainYaml tree = plainYamlOf(document);
    return clashServers(&tree);
}

namespace clash_parser_detail {

std::optional<std::vector<Server>> fromPlainClash(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::optional<PlainYaml> document
        = parsePlainYaml(std::string_view(utf8.constData(), std::size_t(utf8.size())));
    if (!document)
        return std::nullopt;
    return clashServers(&*document);
}

std::vector<Server> fromYamlCppClash(const QString &text)
{
    YAML::Node document;
    try {
        document = YAML::Load(toStd(text));
    } catch (const std::exception &) {
        // Includes yaml-cpp's guard against documents nested too deep.
        return {};
    }
    return clashServers(document);
}

}  // namespace clash_parser_detail

std::vector<Server> fromClash(const QString &text)
{
    if (auto servers = clash_parser_detail::fromPlainClash(text))
        return std::move(*servers);
    return clash_parser_detail::fromYamlCppClash(text);
}

}  // namespace zevi
