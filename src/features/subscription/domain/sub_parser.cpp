#include "features/subscription/domain/sub_parser.h"

#include "core/common/json.h"
#include "core/common/text.h"
#include "features/subscription/domain/link_parser.h"

#include <QRegularExpression>
#include <yaml-cpp/yaml.h>

#include <cctype>
#include <limits>
#include <string_view>
#include <string>
#include <unordered_map>
#include <utility>

namespace zevi {

namespace {

// Query parameters in the order they are written; nothing or "" is left out.
using QueryMap = std::vector<std::pair<QString, std::optional<QString>>>;

bool isServiceProtocol(const QString &protocol)
{
    return protocol == QLatin1String("freedom") || protocol == QLatin1String("blackhole")
        || protocol == QLatin1String("dns") || protocol == QLatin1String("loopback");
}

QString q(const QueryMap &map)
{
    QString out;
    for (const auto &[name, value] : map) {
        if (!value || value->isEmpty())
            continue;
        if (!out.isEmpty())
            out += QLatin1Char('&');
        out += name + QLatin1Char('=') + percentEncodeComponent(*value);
    }
    return out;
}

QString hostPart(const QString &host)
{
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

void setQuery(QueryMap &map, const QString &name, const std::optional<QString> &value)
{
    for (auto &item : map) {
        if (item.first == name) {
            item.second = value;
            return;
        }
    }
    map.emplace_back(name, value);
}

std::optional<QString> queryValue(const QueryMap &map, const QString &name)
{
    for (const auto &item : map) {
        if (item.first == name)
            return item.second;
    }
    return std::nullopt;
}

Json queryJson(const QueryMap &map, const QString &name)
{
    const std::optional<QString> value = queryValue(map, name);
    return value ? Json(toStd(*value)) : Json();
}

QString vmessLink(const Json &body)
{
    return QStringLiteral("vmess://") + QString::fromLatin1(QByteArray::fromStdString(dumpJson(body)).toBase64());
}

// Core configurations.

// Like the link parser, no range test; a value that does not fit an int counts as unreadable.
int portOf(const Json &value)
{
    constexpr qint64 lowest = std::numeric_limits<int>::min();
    constexpr qint64 highest = std::numeric_limits<int>::max();
    if (value.is_number_unsigned()) {
        const auto port = value.get<std::uint64_t>();
        return port <= std::uint64_t(highest) ? int(port) : 0;
    }
    if (value.is_number_integer()) {
        const auto port = value.get<std::int64_t>();
        return port >= lowest && port <= highest ? int(port) : 0;
    }
    bool ok = false;
    const int port = jsonText(value).toInt(&ok);
    return ok ? port : 0;
}

const Json *member(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

const Json &objectMember(const Json &object, const char *key)
{
    static const Json empty = Json::object();
    const Json *value = member(object, key);
    if (!value)
        return empty;
    if (!value->is_object())
        throw MalformedDocumentError(std::string("\"") + key + "\" is not an object");
    return *value;
}

// The first element of a list member, or nothing when the list is absent or empty.
const Json *firstOfList(const Json &object, const char *key)
{
    const Json *list = member(object, key);
    if (!list)
        return nullptr;
    if (!list->is_array())
        throw MalformedDocumentError(std::string("\"") + key + "\" is not a list");
    if (list->empty())
        return nullptr;
    if (!list->front().is_object())
        throw MalformedDocumentError(std::string("\"") + key + "\" does not hold objects");
    return &list->front();
}

std::optional<Server> fromXrayConfig(const Json &config, const QString &source)
{
    const Json *outbounds = member(config, "outbounds");
    if (!outbounds)
        return std::nullopt;
    if (!outbounds->is_array())
        throw MalformedDocumentError("\"outbounds\" is not a list");

    const Json *chosen = nullptr;
    const Json *firstProxy = nullptr;
    for (const Json &outbound : *outbounds) {
        if (!outbound.is_object() || isServiceProtocol(jsonTextAt(outbound, "protocol")))
            continue;
        if (!firstProxy)
            firstProxy = &outbound;
        if (jsonTextAt(outbound, "tag") == QLatin1String("proxy")) {
            chosen = &outbound;
            break;
        }
    }
    if (!chosen)
        chosen = firstProxy;
    if (!chosen)
        return std::nullopt;

    const Json &settings = objectMember(*chosen, "settings");
    const Json *entry = firstOfList(settings, "vnext");
    if (!entry)
        entry = firstOfList(settings, "servers");
    if (!entry)
        entry = &settings;
    const Json &stream = objectMember(*chosen, "streamSettings");

    Server server;
    server.source = source;
    if (const Json *remarks = member(config, "remarks"))
        server.remark = jsonText(*remarks);
    else if (const Json *tag = member(*chosen, "tag"))
        server.remark = jsonText(*tag);
    else if (const Json *address = member(*entry, "address"))
        server.remark = jsonText(*address);
    else
        server.remark = QStringLiteral("Сервер");
    server.protocol = jsonTextAt(*chosen, "protocol");
    server.address = jsonTextAt(*entry, "address");
    const Json *port = member(*entry, "port");
    server.port = port ? portOf(*port) : 0;
    const Json *network = member(stream, "network");
    server.network = network ? jsonText(*network) : QStringLiteral("tcp");
    const Json *security = member(stream, "security");
    server.security = security ? jsonText(*security) : QStringLiteral("none");
    server.outbound = *chosen;
    server.outbound.erase("tag");
    server.fullConfig = config;
    return server;
}

// sing-box outbounds.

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

std::optional<Server> fromSingBox(const Json &o)
{
    const QString type = jsonTextAt(o, "type");
    const bool known = type == QLatin1String("vless") || type == QLatin1String("trojan")
        || type == QLatin1String("shadowsocks") || type == QLatin1String("hysteria2")
        || type == QLatin1String("vmess");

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

// JSON bodies: nothing when the text is not JSON of a kind we read.
std::optional<std::vector<Server>> fromJson(const QString &text)
{
    const std::optional<Json> document = parseJson(text);
    if (!document)
        return std::nullopt;
    std::vector<Server> servers;
    if (document->is_array()) {
        for (const Json &element : *document) {
            if (!element.is_object())
                continue;
            if (auto server = fromXrayConfig(element, fromStd(dumpJson(element))))
                servers.push_back(std::move(*server));
        }
        return servers;
    }
    if (!document->is_object())
        return std::nullopt;

    const Json *outbounds = member(*document, "outbounds");
    const bool singBox = outbounds && outbounds->is_array() && !outbounds->empty()
        && outbounds->front().is_object() && outbounds->front().contains("type");
    if (singBox) {
        for (const Json &outbound : *outbounds) {
            if (!outbound.is_object())
                continue;
            if (auto server = fromSingBox(outbound))
                servers.push_back(std::move(*server));
        }
        return servers;
    }
    if (auto server = fromXrayConfig(*document, text))
        servers.push_back(std::move(*server));
    return servers;
}

// Clash documents.

// The plain YAML most providers write: block mappings and sequences, one-line flow collections,
// plain and quoted scalars. yaml-cpp reads this about ten times slower than we need for large
// subscriptions, so it only gets the documents this reader declines.
struct PlainYaml {
    enum class Kind { Null, Scalar, Sequence, Map };
    Kind kind = Kind::Null;
    bool quoted = false;
    std::string text;
    // A sequence's items, or a mapping's keys and values in turn.
    std::vector<PlainYaml> items;
};

class PlainYamlReader {
public:
    static std::optional<PlainYaml> read(std::string_view text)
    {
        PlainYamlReader reader;
        if (!reader.split(text))
            return std::nullopt;
        PlainYaml root;
        if (reader.m_lines.empty() || !reader.collection(root, reader.m_lines.front().indent, 0)
            || reader.m_pos != reader.m_lines.size())
            return std::nullopt;
        return root;
    }

private:
    static constexpr int kMaxDepth = 64;

    struct Line {
        std::size_t indent;
        std::string_view content;
    };

    std::vector<Line> m_lines;
    std::size_t m_pos = 0;

    bool split(std::string_view text)
    {
        std::size_t start = 0;
        while (start <= text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos)
                end = text.size();
            std::string_view line = text.substr(start, end - start);
            start = end + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            for (char c : line) {
                if (static_cast<unsigned char>(c) < 0x20)
                    return false;  // tabs, stray CRs and control characters
            }
            const std::size_t indent = line.find_first_not_of(' ');
            if (indent == std::string_view::npos || line[indent] == '#')
                continue;
            std::string_view content = line.substr(indent);
            content.remove_suffix(content.size() - content.find_last_not_of(' ') - 1);
            if (indent == 0
                && (content.starts_with("---") || content.starts_with("...") || content.starts_with('%')))
                return false;
            m_lines.push_back({indent, content});
        }
        return true;
    }

    static bool isEntry(std::string_view content) { return content == "-" || content.starts_with("- "); }

    static bool isEmptyRest(std::string_view rest) { return rest.empty() || rest.front() == '#'; }

    static void skipSpaces(std::string_view text, std::size_t &i)
    {
        while (i < text.size() && text[i] == ' ')
            ++i;
    }

    static void setScalar(PlainYaml &node, std::string text, bool quoted)
    {
        if (!quoted && (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL")) {
            node.kind = PlainYaml::Kind::Null;
            return;
        }
        node.kind = PlainYaml::Kind::Scalar;
        node.quoted = quoted;
        node.text = std::move(text);
    }

    // Plain scalars may not begin with an indicator; "-", "?" and ":" only when a space follows.
    static bool plainMayStart(std::string_view text)
    {
        if (text.empty())
            return false;
        static constexpr std::string_view indicators = ",[]{}#&*!|>'\"%@`";
        if (indicators.find(text.front()) != std::string_view::npos)
            return false;
        if (text.front() == '-' || text.front() == '?' || text.front() == ':')
            return text.size() > 1 && text[1] != ' ';
        return true;
    }

    static bool appendUtf8(std::string &out, unsigned code)
    {
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;
        if (code < 0x80) {
            out += char(code);
        } else if (code < 0x800) {
            out += char(0xC0 | (code >> 6));
            out += char(0x80 | (code & 0x3F));
        } else {
            out += char(0xE0 | (code >> 12));
            out += char(0x80 | ((code >> 6) & 0x3F));
            out += char(0x80 | (code & 0x3F));
        }
        return true;
    }

    // A quoted scalar on one line, from the opening quote at text[i]; i ends after the closing quote.
    static bool quotedScalar(std::string_view text, std::size_t &i, std::string &out)
    {
        const char quote = text[i++];
        while (i < text.size()) {
            const char c = text[i++];
            if (c == quote) {
                if (quote == '\'' && i < text.size() && text[i] == '\'') {
                    out += '\'';
                    ++i;
                    continue;
                }
                return true;
            }
            if (c != '\\' || quote == '\'') {
                out += c;
                continue;
            }
            if (i >= text.size())
                return false;
            const char escape = text[i++];
            switch (escape) {
            case '"': case '\\': case '/': out += escape; break;
            case 'n': out += '\n'; break;
            case 't': out += '\t'; break;
            case 'r': out += '\r'; break;
            case 'u': {
                if (i + 4 > text.size())
                    return false;
                unsigned code = 0;
                for (int k = 0; k < 4; ++k) {
                    const char h = text[i++];
                    const int digit = std::isxdigit(static_cast<unsigned char>(h))
                        ? (h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10)
                        : -1;
                    if (digit < 0)
                        return false;
                    code = code * 16 + unsigned(digit);
                }
                if (!appendUtf8(out, code))
                    return false;
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    // What may follow a complete value on its line: nothing or a comment.
    static bool restOfLineEmpty(std::string_view text, std::size_t i)
    {
        if (i == text.size())
            return true;
        if (text[i] != ' ')
            return false;
        skipSpaces(text, i);
        return i == text.size() || text[i] == '#';
    }

    bool flowScalar(std::string_view text, std::size_t &i, PlainYaml &out, bool key)
    {
        if (text[i] == '"' || text[i] == '\'') {
            std::string value;
            if (!quotedScalar(text, i, value))
                return false;
            setScalar(out, std::move(value), true);
            return true;
        }
        const std::size_t start = i;
        if (!plainMayStart(text.substr(i)))
            return false;
        while (i < text.size()) {
            const char c = text[i];
            if (c == ',' || c == ']' || c == '}')
                break;
            if (c == ':') {
                if (key && i + 1 < text.size() && text[i + 1] == ' ')
                    break;
                return false;  // "a:b" inside a flow collection reads differently across parsers
            }
            if (c == '[' || c == '{' || (c == '#' && text[i - 1] == ' '))
                return false;
            ++i;
        }
        std::string_view value = text.substr(start, i - start);
        value.remove_suffix(value.size() - value.find_last_not_of(' ') - 1);
        setScalar(out, std::string(value), false);
        return true;
    }

    bool flowValue(std::string_view text, std::size_t &i, PlainYaml &out, int depth)
    {
        if (i >= text.size())
            return false;
        if (text[i] == '[' || text[i] == '{')
            return flowCollection(text, i, out, depth + 1);
        return flowScalar(text, i, out, false);
    }

    bool flowCollection(std::string_view text, std::size_t &i, PlainYaml &out, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        const bool map = text[i] == '{';
        const char close = map ? '}' : ']';
        out.kind = map ? PlainYaml::Kind::Map : PlainYaml::Kind::Sequence;
        ++i;
        skipSpaces(text, i);
        if (i < text.size() && text[i] == close) {
            ++i;
            return true;
        }
        while (i < text.size()) {
            if (map) {
                PlainYaml key;
                if (text[i] == '[' || text[i] == '{' || !flowScalar(text, i, key, true))
                    return false;
                if (text.substr(i, 2) != ": ")
                    return false;
                i += 2;
                skipSpaces(text, i);
                out.items.push_back(std::move(key));
            }
            PlainYaml value;
            if (!flowValue(text, i, value, depth))
                return false;
            out.items.push_back(std::move(value));
            skipSpaces(text, i);
            if (i >= text.size())
                return false;
            if (text[i] == close) {
                ++i;
                return true;
            }
            if (text[i] != ',')
                return false;
            ++i;
            skipSpaces(text, i);
            if (i < text.size() && text[i] == close)
                return false;
        }
        return false;
    }

    // A value written after "key: " or "- " on the same line.
    bool inlineValue(std::string_view text, PlainYaml &out)
    {
        std::size_t i = 0;
        if (text.front() == '"' || text.front() == '\'') {
            std::string value;
            if (!quotedScalar(text, i, value) || !restOfLineEmpty(text, i))
                return false;
            setScalar(out, std::move(value), true);
            return true;
        }
        if (text.front() == '[' || text.front() == '{')
            return flowCollection(text, i, out, 1) && restOfLineEmpty(text, i);
        if (!plainMayStart(text))
            return false;
        const std::size_t comment = text.find(" #");
        if (comment != std::string_view::npos)
            text = text.substr(0, comment);
        text.remove_suffix(text.size() - text.find_last_not_of(' ') - 1);
        if (text.find(": ") != std::string_view::npos || text.back() == ':')
            return false;
        setScalar(out, std::string(text), false);
        return true;
    }

    // The key of a block mapping entry; `rest` is what follows ": ", trimmed of leading blanks.
    bool blockKey(std::string_view content, PlainYaml &key, std::string_view &rest)
    {
        std::size_t i = 0;
        if (content.front() == '"' || content.front() == '\'') {
            std::string value;
            if (!quotedScalar(content, i, value))
                return false;
            setScalar(key, std::move(value), true);
        } else {
            if (!plainMayStart(content))
                return false;
            i = content.find(": ");
            if (i == std::string_view::npos)
                i = content.back() == ':' ? content.size() - 1 : std::string_view::npos;
            if (i == std::string_view::npos || content.substr(0, i).find(" #") != std::string_view::npos)
                return false;
            std::string_view text = content.substr(0, i);
            text.remove_suffix(text.size() - text.find_last_not_of(' ') - 1);
            setScalar(key, std::string(text), false);
        }
        if (i >= content.size() || content[i] != ':' || (i + 1 < content.size() && content[i + 1] != ' '))
            return false;
        ++i;
        skipSpaces(content, i);
        rest = content.substr(i);
        return true;
    }

    // A mapping entry's value or a sequence item that starts on the following lines.
    bool nested(PlainYaml &out, std::size_t indent, bool sequenceAtSameIndent, int depth)
    {
        if (m_pos < m_lines.size() && m_lines[m_pos].indent > indent)
            return collection(out, m_lines[m_pos].indent, depth + 1);
        if (sequenceAtSameIndent && m_pos < m_lines.size() && m_lines[m_pos].indent == indent
            && isEntry(m_lines[m_pos].content))
            return sequence(out, indent, depth + 1);
        out.kind = PlainYaml::Kind::Null;
        return true;
    }

    bool collection(PlainYaml &out, std::size_t indent, int depth)
    {
        if (depth > kMaxDepth)
            return false;
        return isEntry(m_lines[m_pos].content) ? sequence(out, indent, depth) : mapping(out, indent, depth);
    }

    bool sequence(PlainYaml &out, std::size_t indent, int depth)
    {
        out.kind = PlainYaml::Kind::Sequence;
        while (m_pos < m_lines.size() && m_lines[m_pos].indent == indent && isEntry(m_lines[m_pos].content)) {
            std::string_view rest = m_lines[m_pos].content.substr(1);
            std::size_t offset = 1;
            while (!rest.empty() && rest.front() == ' ') {
                rest.remove_prefix(1);
                ++offset;
            }
            PlainYaml item;
            if (isEmptyRest(rest)) {
                ++m_pos;
                if (!nested(item, indent, false, depth))
                    return false;
            } else if (isEntry(rest) || startsBlockKey(rest)) {
                // "- key: value" opens a mapping whose keys line up with this first one.
                m_lines[m_pos] = {indent + offset, rest};
                if (!collection(item, indent + offset, depth + 1))
                    return false;
            } else {
                if (!inlineValue(rest, item))
                    return false;
                ++m_pos;
            }
            out.items.push_back(std::move(item));
        }
        return m_pos == m_lines.size() || m_lines[m_pos].indent <= indent;
    }

    static bool startsBlockKey(std::string_view text)
    {
        if (text.front() == '"' || text.front() == '\'') {
            std::size_t i = 0;
            std::string ignored;
            return quotedScalar(text, i, ignored) && i < text.size() && text[i] == ':';
        }
        if (text.front() == '[' || text.front() == '{')
            return false;
        const std::size_t colon = text.find(": ");
        return colon != std::string_view::npos || text.back() == ':';
    }

    bool mapping(PlainYaml &out, std::size_t indent, int depth)
    {
        out.kind = PlainYaml::Kind::Map;
        while (m_pos < m_lines.size() && m_lines[m_pos].indent == indent) {
            const std::string_view content = m_lines[m_pos].content;
            if (isEntry(content))
                return false;
            PlainYaml key;
            PlainYaml value;
            std::string_view rest;
            if (!blockKey(content, key, rest))
                return false;
            if (isEmptyRest(rest)) {
                ++m_pos;
                if (!nested(value, indent, true, depth))
                    return false;
            } else {
                if (!inlineValue(rest, value))
                    return false;
                ++m_pos;
            }
            out.items.push_back(std::move(key));
            out.items.push_back(std::move(value));
        }
        return m_pos == m_lines.size() || m_lines[m_pos].indent < indent;
    }
};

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

}  // namespace

namespace sub_parser_detail {

std::optional<std::vector<Server>> fromPlainClash(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const std::optional<PlainYaml> document
        = PlainYamlReader::read(std::string_view(utf8.constData(), std::size_t(utf8.size())));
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

}  // namespace sub_parser_detail

namespace {

std::vector<Server> fromClash(const QString &text)
{
    if (auto servers = sub_parser_detail::fromPlainClash(text))
        return std::move(*servers);
    return sub_parser_detail::fromYamlCppClash(text);
}

// Link lists: one link per line, any run of line breaks separates.
std::vector<Server> fromLines(const QString &text)
{
    std::vector<Server> servers;
    const qsizetype size = text.size();
    qsizetype start = 0;
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != QLatin1Char('\r') && text[end] != QLatin1Char('\n'))
            ++end;
        if (end > start) {
            if (auto server = parseLink(text.mid(start, end - start)))
                servers.push_back(std::move(*server));
        }
        start = end + 1;
    }
    return servers;
}

}  // namespace

std::vector<Server> parseSubscriptionBody(const QString &text)
{
    static const QRegularExpression clashMarker(QStringLiteral("^proxies\\s*:"),
                                                QRegularExpression::MultilineOption);

    QString body = text;
    const qsizetype bom = body.indexOf(QChar(0xFEFF));
    if (bom >= 0)
        body.remove(bom, 1);
    body = trimText(body);
    if (body.isEmpty())
        return {};

    if (body.startsWith(QLatin1Char('[')) || body.startsWith(QLatin1Char('{'))) {
        if (auto servers = fromJson(body))
            return std::move(*servers);
    }
    if (clashMarker.match(body).hasMatch()) {
        std::vector<Server> servers = fromClash(body);
        if (!servers.empty())
            return servers;
    }
    if (!body.contains(QLatin1String("://"))) {
        QString decoded;
        try {
            decoded = decodeBase64Loose(body);
        } catch (const std::exception &) {
            return {};
        }
        const QString trimmed = trimText(decoded);
        if (trimmed.startsWith(QLatin1Char('[')) || trimmed.startsWith(QLatin1Char('{')))
            return fromJson(trimmed).value_or(std::vector<Server>());
        body = decoded;
    }
    return fromLines(body);
}

std::optional<Server> serverFromSource(const QString &text)
{
    if (!text.startsWith(QLatin1Char('{')))
        return parseLink(text);
    try {
        const std::optional<Json> config = parseJson(text);
        if (!config || !config->is_object())
            return std::nullopt;
        return fromXrayConfig(*config, text);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

}  // namespace zevi
