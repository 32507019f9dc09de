#include "features/subscription/domain/link_parser.h"

#include "core/common/text.h"
#include "core/common/utf8_text.h"

#include <QByteArray>

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>

namespace zevi {

namespace {

using link_detail::Query;

// A link is read as UTF-8 bytes: every separator is ASCII, and the outbound wants UTF-8 anyway.
// Each text below is the UTF-8 form of the QString the link's text would give, so converting it
// back (textFromUtf8) is exact.

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; });
}

bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Bytes as Qt's strict UTF-8 decoder gives them back: one leading U+FEFF dropped; nothing when
// they are not UTF-8.
std::optional<std::string> strictText(std::string bytes)
{
    if (isUtf8(bytes) && !bytes.starts_with(kBom))
        return bytes;
    const auto text = decodeUtf8Strict(QByteArray::fromRawData(bytes.data(), qsizetype(bytes.size())));
    if (!text)
        return std::nullopt;
    return toStd(*text);
}

// Bytes as QString::fromUtf8 reads them: malformed sequences replaced, one leading U+FEFF dropped.
std::string lossyText(std::string bytes)
{
    if (!isUtf8(bytes))
        return toStd(fromStd(bytes));
    if (bytes.starts_with(kBom))
        bytes.erase(0, kBom.size());
    return bytes;
}

// Percent-decoding that never fails: undecodable text is returned unchanged.
std::string decoded(std::string_view text)
{
    if (text.find('%') == std::string_view::npos)
        return std::string(text);
    std::string bytes;
    if (!appendPercentDecoded(text, bytes))
        return std::string(text);
    auto result = strictText(std::move(bytes));
    return result ? std::move(*result) : std::string(text);
}

// decodeBase64Loose over UTF-8.
std::string base64Text(std::string_view text)
{
    // Unicode blanks around or inside: rare enough for the detour through QString.
    if (!isAscii(text))
        return toStd(decodeBase64Loose(textFromUtf8(text)));
    std::string compact;
    if (std::any_of(text.begin(), text.end(), isBlank)) {
        compact.reserve(text.size());
        std::copy_if(text.begin(), text.end(), std::back_inserter(compact), [](char c) { return !isBlank(c); });
        text = compact;
    }
    std::string bytes;
    if (!appendBase64Decoded(text, bytes))
        throw FormatError("not base64");
    return lossyText(std::move(bytes));
}

// Lower case as QString::toLower gives it.
std::string lowered(std::string_view text)
{
    if (!isAscii(text))
        return toStd(textFromUtf8(text).toLower());
    std::string out(text);
    for (char &c : out) {
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    }
    return out;
}

// Unicode white space and U+FEFF trimmed at both ends, as trimText does.
std::string trimmed(std::string_view text)
{
    if (!isAscii(text))
        return toStd(trimText(textFromUtf8(text)));
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// Optional sign, then ASCII digits; nothing when the text is not that or does not fit in int.
std::optional<int> parseInt(std::string_view text)
{
    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

int parsePort(std::string_view text)
{
    const auto port = parseInt(text);
    if (!port)
        throw FormatError("port is not an integer");
    return *port;
}

// Words every server repeats, shared rather than allocated per server. Anything else is read the
// way the outbound's text used to be read back (QString::fromUtf8).
QString word(std::string_view text)
{
    static const std::array<QString, 17> words = {
        QStringLiteral("tcp"),       QStringLiteral("ws"),        QStringLiteral("grpc"),
        QStringLiteral("xhttp"),     QStringLiteral("httpupgrade"), QStringLiteral("kcp"),
        QStringLiteral("udp"),       QStringLiteral("hysteria"),  QStringLiteral("none"),
        QStringLiteral("tls"),       QStringLiteral("reality"),   QStringLiteral("vless"),
        QStringLiteral("vmess"),     QStringLiteral("trojan"),    QStringLiteral("shadowsocks"),
        QStringLiteral("wireguard"), QStringLiteral("socks"),
    };
    for (const QString &known : words) {
        if (known.size() == qsizetype(text.size()) && QLatin1String(text.data(), qsizetype(text.size())) == known)
            return known;
    }
    return fromStd(text);
}

// A parse only checks a link and reads its fields; the outbound is built on first use, by
// parsing the link again with this on. Nothing else of a parse depends on it, so both ways accept
// and reject the same links.
thread_local bool t_buildOutbound = true;

class OutboundBuilding {
public:
    explicit OutboundBuilding(bool build) : m_previous(t_buildOutbound) { t_buildOutbound = build; }
    ~OutboundBuilding() { t_buildOutbound = m_previous; }
    OutboundBuilding(const OutboundBuilding &) = delete;
    OutboundBuilding &operator=(const OutboundBuilding &) = delete;

private:
    bool m_previous;
};

// An object with room for its members, filled by add() with keys known to be distinct:
// ordered_json copies (not moves) its members, subtrees included, each time it grows. Null while
// no outbound is built.
Json object(size_t members)
{
    if (!t_buildOutbound)
        return Json();
    Json value(Json::value_t::object);
    value.get_ref<Json::object_t &>().reserve(members);
    return value;
}

template <typename Value>
void add(Json &object, const char *key, Value &&value)
{
    if (t_buildOutbound)
        object.get_ref<Json::object_t &>().emplace_back(key, std::forward<Value>(value));
}

// An array of one element; a braced list would copy the element.
template <typename Value>
Json single(Value &&element)
{
    if (!t_buildOutbound)
        return Json();
    Json list(Json::value_t::array);
    list.get_ref<Json::array_t &>().emplace_back(std::forward<Value>(element));
    return list;
}

Json strList(std::string_view text, char separator)
{
    if (!t_buildOutbound)
        return Json();
    Json list(Json::value_t::array);
    auto &items = list.get_ref<Json::array_t &>();
    items.reserve(size_t(std::count(text.begin(), text.end(), separator)) + 1);
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        items.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return list;
}

// A broken "fm" or "extra" would only make the core refuse the whole configuration later.
Json parseJsonParam(std::string_view text)
{
    auto value = parseJson(text);
    if (!value)
        throw FormatError("parameter is not valid JSON");
    return std::move(*value);
}

// Some panels form-encode the xhttp "extra" object, spaces as "+"; read that form only when the
// value is not JSON as it stands.
Json extraJson(std::string_view text)
{
    if (auto value = parseJson(text))
        return std::move(*value);
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    return parseJsonParam(spaced);
}

// A link split from the outside in; every part is still as written (percent-escapes included).
struct Split {
    std::string_view credential;
    std::string_view host;
    int port = 0;
    std::string_view fragment;
    std::string_view query;
};

// `rest` is what follows "scheme://".
Split splitAfterScheme(std::string_view rest, std::optional<int> defaultPort)
{
    Split url;
    if (const size_t hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (const size_t question = rest.find('?'); question != std::string_view::npos) {
        url.query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    if (const size_t slash = rest.find('/'); slash != std::string_view::npos)
        rest = rest.substr(0, slash);
    if (const size_t at = rest.rfind('@'); at != std::string_view::npos) {
        url.credential = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }

    if (rest.starts_with('[')) {
        const size_t close = rest.find(']');
        if (close != std::string_view::npos && close + 1 == rest.size() && defaultPort) {
            url.host = rest.substr(1, close - 1);
            url.port = *defaultPort;
            return url;
        }
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            throw FormatError("bracketed host without \"]:\"");
        url.host = rest.substr(1, close - 1);
        url.port = parsePort(rest.substr(close + 2));
        return url;
    }

    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos && defaultPort) {
        url.host = rest;
        url.port = *defaultPort;
        return url;
    }
    if (colon == std::string_view::npos)
        throw FormatError("no port");
    url.host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    // A port list or range: the first port is the one to dial.
    port = port.substr(0, port.find(','));
    port = port.substr(0, port.find('-'));
    url.port = parsePort(port);
    return url;
}

Split split(std::string_view link, std::optional<int> defaultPort = std::nullopt)
{
    const size_t schemeEnd = link.find("://");
    return splitAfterScheme(schemeEnd == std::string_view::npos ? link : link.substr(schemeEnd + 3), defaultPort);
}

// A fragment is a server's name: decoded on the stack, then read into its QString.
QString remarkOf(std::string_view fragment)
{
    constexpr size_t kStackSize = 256;
    if (fragment.find('%') == std::string_view::npos || fragment.size() > kStackSize)
        return textFromUtf8(decoded(fragment));
    std::array<char, kStackSize> buffer;
    const qsizetype length = percentDecodeInto(fragment, buffer.data());
    if (length < 0)
        return textFromUtf8(fragment);
    const std::string_view bytes(buffer.data(), size_t(length));
    if (isUtf8(bytes) && !bytes.starts_with(kBom))
        return textFromUtf8(bytes);
    return textFromUtf8(decoded(fragment));
}

// A link's stream settings and the two words of them a server keeps.
struct Stream {
    std::string network;
    std::string security;
    Json settings;  // null while no outbound is built
};

Stream streamOf(const Query &query, std::string_view address, std::string_view defaultSecurity = "none")
{
    const std::string_view host = query.get("host");
    const std::string_view path = query.get("path", "/");
    std::string network = lowered(query.get("type", "tcp"));
    if (network == "raw")
        network = "tcp";
    else if (network == "h2" || network == "http")
        network = "xhttp";
    const std::string security = lowered(query.get("security", defaultSecurity));
    const bool tls = security == "tls";
    const bool reality = security == "reality";
    const std::string_view fm = query.get("fm");

    // The transport's own block, when it has one.
    const char *blockName = nullptr;
    Json block;
    if (network == "tcp") {
        if (query.get("headerType") == "http") {
            Json request = object(host.empty() ? 1 : 2);
            add(request, "path", strList(path, ','));
            if (!host.empty()) {
                Json headers = object(1);
                add(headers, "Host", strList(host, ','));
                add(request, "headers", std::move(headers));
            }
            Json header = object(2);
            add(header, "type", "http");
            add(header, "request", std::move(request));
            block = object(1);
            add(block, "header", std::move(header));
            blockName = "tcpSettings";
        }
    } else if (network == "ws" || network == "httpupgrade") {
        block = object(host.empty() ? 1 : 2);
        add(block, "path", path);
        if (!host.empty())
            add(block, "host", host);
        blockName = network == "ws" ? "wsSettings" : "httpupgradeSettings";
    } else if (network == "grpc") {
        const std::string_view authority = query.get("authority");
        const bool multi = query.get("mode") == "multi";
        block = object(1 + (authority.empty() ? 0 : 1) + (multi ? 1 : 0));
        add(block, "serviceName", query.get("serviceName"));
        if (!authority.empty())
            add(block, "authority", authority);
        if (multi)
            add(block, "multiMode", true);
        blockName = "grpcSettings";
    } else if (network == "xhttp") {
        const std::string_view extra = query.get("extra");
        block = object(2 + (host.empty() ? 0 : 1) + (extra.empty() ? 0 : 1));
        add(block, "path", path);
        if (!host.empty())
            add(block, "host", host);
        add(block, "mode", query.get("mode", "auto"));
        if (!extra.empty())
            add(block, "extra", extraJson(extra));
        blockName = "xhttpSettings";
    } else if (network == "kcp") {
        const std::string *headerType = query.find("headerType");
        const std::string *seed = query.find("seed");
        block = object((headerType ? 1 : 0) + (seed ? 1 : 0));
        if (headerType) {
            Json header = object(1);
            add(header, "type", *headerType);
            add(block, "header", std::move(header));
        }
        if (seed)
            add(block, "seed", *seed);
        blockName = "kcpSettings";
    }

    Json out = object(2 + (blockName ? 1 : 0) + (tls || reality ? 1 : 0) + (fm.empty() ? 0 : 1));
    add(out, "network", network);
    add(out, "security", security);
    if (blockName)
        add(out, blockName, std::move(block));

    const std::string *sniValue = query.find("sni");
    const std::string_view sni = sniValue ? std::string_view(*sniValue) : query.get("peer");
    const std::string_view fp = query.get("fp");
    if (tls) {
        const std::string_view alpn = query.get("alpn");
        const std::string_view pcs = query.get("pcs");
        const std::string_view ech = query.get("ech");
        Json settings = object(1 + !fp.empty() + !alpn.empty() + !pcs.empty() + !ech.empty());
        add(settings, "serverName", !sni.empty() ? sni : !host.empty() ? host : address);
        if (!fp.empty())
            add(settings, "fingerprint", fp);
        if (!alpn.empty())
            add(settings, "alpn", strList(alpn, ','));
        if (!pcs.empty())
            add(settings, "pinnedPeerCertSha256", pcs);
        if (!ech.empty())
            add(settings, "echConfigList", ech);
        add(out, "tlsSettings", std::move(settings));
    } else if (reality) {
        const std::string_view spx = query.get("spx");
        const std::string_view pqv = query.get("pqv");
        Json settings = object(4 + !spx.empty() + !pqv.empty());
        add(settings, "serverName", sni);
        add(settings, "fingerprint", fp.empty() ? std::string_view("chrome") : fp);
        add(settings, "publicKey", query.get("pbk"));
        add(settings, "shortId", query.get("sid"));
        if (!spx.empty())
            add(settings, "spiderX", spx);
        if (!pqv.empty())
            add(settings, "mldsa65Verify", pqv);
        add(out, "realitySettings", std::move(settings));
    }

    if (!fm.empty())
        add(out, "finalmask", parseJsonParam(fm));
    return Stream{std::move(network), security, std::move(out)};
}

Server make(const QString &link, QString name, std::string_view protocol, std::string_view address, int port,
            Json settings, Stream stream)
{
    Server server;
    server.source = link;
    server.address = textFromUtf8(address);
    server.remark = name.isEmpty() ? server.address : std::move(name);
    server.protocol = word(protocol);
    server.port = port;
    server.network = word(stream.network);
    server.security = word(stream.security);
    if (!t_buildOutbound) {
        server.setOutboundFromLink(link);
        return server;
    }
    const bool withStream = !stream.settings.is_null();
    Json outbound = object(withStream ? 3 : 2);
    add(outbound, "protocol", protocol);
    add(outbound, "settings", std::move(settings));
    if (withStream)
        add(outbound, "streamSettings", std::move(stream.settings));
    server.setOutbound(std::move(outbound));
    return server;
}

// A wireguard server's outbound has no stream settings.
Stream noStream()
{
    return Stream{"udp", "none", Json()};
}

Stream plainTcp()
{
    Json stream = object(2);
    add(stream, "network", "tcp");
    add(stream, "security", "none");
    return Stream{"tcp", "none", std::move(stream)};
}

// {"address", "port"} with room for `more` members.
Json endpoint(std::string_view host, int port, size_t more)
{
    Json value = object(2 + more);
    add(value, "address", host);
    add(value, "port", port);
    return value;
}

Server vless(const QString &link, std::string_view utf8)
{
    const Split url = split(utf8);
    const Query query = Query::parse(url.query);
    const std::string_view flow = query.get("flow");
    Json user = object(flow.empty() ? 2 : 3);
    add(user, "id", decoded(url.credential));
    add(user, "encryption", query.get("encryption", "none"));
    if (!flow.empty())
        add(user, "flow", flow);
    Json server = endpoint(url.host, url.port, 1);
    add(server, "users", single(std::move(user)));
    Json settings = object(1);
    add(settings, "vnext", single(std::move(server)));
    return make(link, remarkOf(url.fragment), "vless", url.host, url.port, std::move(settings),
                streamOf(query, url.host));
}

// A vmess body's members. The body is a flat object of strings and numbers: read in that shape
// it costs a fraction of a JSON document; anything else (escapes, nesting, fractions, a
// negative number) goes to the JSON parser, which also decides whether it is JSON at all.
class VmessBody {
public:
    // `text` as base64Text gives it: UTF-8.
    explicit VmessBody(std::string text) : m_text(std::move(text))
    {
        if (readFlat())
            return;
        m_count = 0;
        m_document = parseJson(m_text);
        if (!m_document || !m_document->is_object())
            throw FormatError("vmess body is not a JSON object");
    }

    // A member as it reads in text: a string as it is, null or absent as "", anything else in
    // compact JSON form; then as QString::fromUtf8 reads it.
    std::string field(const char *key) const
    {
        if (m_document) {
            const auto it = m_document->find(key);
            if (it == m_document->end() || it->is_null())
                return std::string();
            return lossyText(it->is_string() ? it->get_ref<const std::string &>() : dumpJson(*it));
        }
        // A later duplicate wins, as in the parser.
        for (size_t i = m_count; i-- > 0;) {
            if (m_members[i].key == key)
                return m_members[i].null ? std::string() : lossyText(std::string(m_members[i].value));
        }
        return std::string();
    }

private:
    struct Member {
        std::string_view key;
        std::string_view value;
        bool null = false;
    };

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void skipSpace(size_t &i) const
    {
        while (i < m_text.size() && isSpace(m_text[i]))
            ++i;
    }

    // A string without escapes or control characters; `i` is at its opening quote.
    bool readString(size_t &i, std::string_view &out) const
    {
        const size_t start = ++i;
        while (i < m_text.size() && m_text[i] != '"') {
            const auto c = static_cast<unsigned char>(m_text[i]);
            if (c < 0x20 || c == '\\')
                return false;
            ++i;
        }
        if (i == m_text.size())
            return false;
        out = std::string_view(m_text).substr(start, i - start);
        ++i;
        return true;
    }

    // A string, a non-negative integer of up to 18 digits, true, false or null.
    bool readValue(size_t &i, Member &member) const
    {
        const std::string_view text(m_text);
        if (i >= text.size())
            return false;
        const char c = text[i];
        if (c == '"')
            return readString(i, member.value);
        if (c >= '0' && c <= '9') {
            const size_t start = i;
            while (i < text.size() && text[i] >= '0' && text[i] <= '9')
                ++i;
            const size_t digits = i - start;
            if ((c == '0' && digits > 1) || digits > 18)
                return false;
            if (i < text.size() && (text[i] == '.' || text[i] == 'e' || text[i] == 'E'))
                return false;
            member.value = text.substr(start, digits);
            return true;
        }
        for (const std::string_view literal : {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            if (text.substr(i).starts_with(literal)) {
                member.value = literal;
                member.null = literal == "null";
                i += literal.size();
                return true;
            }
        }
        return false;
    }

    bool readFlat()
    {
        size_t i = 0;
        skipSpace(i);
        if (i >= m_text.size() || m_text[i] != '{')
            return false;
        ++i;
        skipSpace(i);
        if (i < m_text.size() && m_text[i] == '}') {
            ++i;
        } else {
            for (;;) {
                if (i >= m_text.size() || m_text[i] != '"' || m_count == m_members.size())
                    return false;
                Member &member = m_members[m_count++];
                member = Member();
                if (!readString(i, member.key))
                    return false;
                skipSpace(i);
                if (i >= m_text.size() || m_text[i] != ':')
                    return false;
                ++i;
                skipSpace(i);
                if (!readValue(i, member))
                    return false;
                skipSpace(i);
                if (i < m_text.size() && m_text[i] == ',') {
                    ++i;
                    skipSpace(i);
                    continue;
                }
                if (i < m_text.size() && m_text[i] == '}') {
                    ++i;
                    break;
                }
                return false;
            }
        }
        skipSpace(i);
        // The text comes from base64Text, so it is UTF-8 as the JSON parser demands of strings.
        return i == m_text.size();
    }

    std::string m_text;
    std::array<Member, 32> m_members;
    size_t m_count = 0;
    std::optional<Json> m_document;
};

Server vmess(const QString &link, std::string_view utf8)
{
    std::string_view body = utf8.substr(8);
    body = body.substr(0, body.find('#'));
    const VmessBody doc(base64Text(body));
    auto field = [&doc](const char *key) { return doc.field(key); };

    const std::string address = field("add");
    const int port = parsePort(field("port"));

    Query params;
    std::string net = field("net");
    params.put("type", net.empty() ? std::string("tcp") : std::move(net));
    params.put("security", field("tls") == "tls" ? "tls" : "none");
    params.put("host", field("host"));
    const std::string path = field("path");
    params.put("path", path.empty() ? std::string("/") : path);
    params.put("sni", field("sni"));
    params.put("fp", field("fp"));
    params.put("alpn", field("alpn"));
    const std::string headerType = field("type");
    params.put("headerType", headerType);
    if (params.get("type") == "grpc")
        params.put("serviceName", path);
    if (headerType.empty() || headerType == "none")
        params.erase("headerType");

    Json user = object(3);
    add(user, "id", field("id"));
    add(user, "alterId", parseInt(field("aid")).value_or(0));
    std::string cipher = field("scy");
    add(user, "security", cipher.empty() ? std::string("auto") : std::move(cipher));
    Json server = endpoint(address, port, 1);
    add(server, "users", single(std::move(user)));
    Json settings = object(1);
    add(settings, "vnext", single(std::move(server)));
    return make(link, textFromUtf8(field("ps")), "vmess", address, port, std::move(settings),
                streamOf(params, address));
}

Server trojan(const QString &link, std::string_view utf8)
{
    const Split url = split(utf8);
    Json server = endpoint(url.host, url.port, 1);
    add(server, "password", decoded(url.credential));
    Json settings = object(1);
    add(settings, "servers", single(std::move(server)));
    return make(link, remarkOf(url.fragment), "trojan", url.host, url.port, std::move(settings),
                streamOf(Query::parse(url.query), url.host, "tls"));
}

Server shadowsocks(const QString &link, std::string_view utf8)
{
    std::string_view body = utf8.substr(5);
    QString name;
    if (const size_t hash = body.find('#'); hash != std::string_view::npos) {
        name = remarkOf(body.substr(hash + 1));
        body = body.substr(0, hash);
    }
    body = body.substr(0, body.find('?'));
    body = body.substr(0, body.find('/'));

    // Legacy form: everything, host included, is one base64 block.
    std::string legacy;
    std::string_view main = body;
    if (main.find('@') == std::string_view::npos) {
        legacy = base64Text(main);
        main = legacy;
    }
    const size_t at = main.rfind('@');
    if (at == std::string_view::npos)
        throw FormatError("shadowsocks link has no host");
    std::string user = decoded(main.substr(0, at));
    if (user.find(':') == std::string::npos)
        user = base64Text(user);
    const size_t colon = user.find(':');
    if (colon == std::string::npos)
        throw FormatError("shadowsocks user part has no method");
    const Split url = splitAfterScheme(main.substr(at + 1), std::nullopt);

    Json server = endpoint(url.host, url.port, 2);
    add(server, "method", std::string_view(user).substr(0, colon));
    add(server, "password", std::string_view(user).substr(colon + 1));
    Json settings = object(1);
    add(settings, "servers", single(std::move(server)));
    return make(link, std::move(name), "shadowsocks", url.host, url.port, std::move(settings), plainTcp());
}

// The scheme's own port when a link names none.
constexpr int kHysteriaPort = 443;

Server hysteria2(const QString &link, std::string_view utf8)
{
    const Split url = split(utf8, kHysteriaPort);
    const Query query = Query::parse(url.query);

    Json mask = object(1);
    const std::string_view fm = query.get("fm");
    if (!fm.empty()) {
        mask = parseJsonParam(fm);
        if (!mask.is_object())
            throw FormatError("final mask is not a JSON object");
    }
    if (query.get("obfs") == "salamander" && (!mask.contains("udp") || mask["udp"].is_null())) {
        Json obfsSettings = object(1);
        add(obfsSettings, "password", query.get("obfs-password"));
        Json obfs = object(2);
        add(obfs, "type", "salamander");
        add(obfs, "settings", std::move(obfsSettings));
        mask["udp"] = single(std::move(obfs));
    }

    const std::string_view pin = query.get("pinSHA256");
    Json tls = object(pin.empty() ? 2 : 3);
    add(tls, "serverName", query.get("sni", url.host));
    add(tls, "alpn", single("h3"));
    if (!pin.empty())
        add(tls, "pinnedPeerCertSha256", pin);
    Json hysteria = object(2);
    add(hysteria, "version", 2);
    add(hysteria, "auth", decoded(url.credential));

    Json stream = object(mask.empty() ? 4 : 5);
    add(stream, "network", "hysteria");
    add(stream, "security", "tls");
    add(stream, "tlsSettings", std::move(tls));
    add(stream, "hysteriaSettings", std::move(hysteria));
    if (!mask.empty())
        add(stream, "finalmask", std::move(mask));

    Json settings = object(3);
    add(settings, "version", 2);
    add(settings, "address", url.host);
    add(settings, "port", url.port);
    return make(link, remarkOf(url.fragment), "hysteria", url.host, url.port, std::move(settings),
                Stream{"hysteria", "tls", std::move(stream)});
}

Server wireguard(const QString &link, std::string_view utf8)
{
    const Split url = split(utf8);
    const Query query = Query::parse(url.query);

    const std::string_view preShared = query.get("presharedkey");
    Json peer = object(preShared.empty() ? 2 : 3);
    std::string endpoint;
    if (url.host.find(':') != std::string_view::npos)
        endpoint.append("[").append(url.host).append("]");
    else
        endpoint.append(url.host);
    endpoint.append(":").append(std::to_string(url.port));
    add(peer, "endpoint", std::move(endpoint));
    add(peer, "publicKey", query.get("publickey", query.get("publicKey")));
    if (!preShared.empty())
        add(peer, "preSharedKey", preShared);

    const std::string *mtu = query.find("mtu");
    const std::string *reserved = query.find("reserved");
    Json settings = object(3 + (mtu ? 1 : 0) + (reserved ? 1 : 0));
    add(settings, "secretKey", decoded(url.credential));
    add(settings, "address", strList(query.get("address", "172.16.0.2/32"), ','));
    add(settings, "peers", single(std::move(peer)));
    if (mtu) {
        const auto value = parseInt(*mtu);
        add(settings, "mtu", value ? Json(*value) : Json(nullptr));
    }
    if (reserved) {
        Json list = strList(*reserved, ',');
        for (Json &item : list)
            item = parseInt(trimmed(item.get_ref<const std::string &>())).value_or(0);
        add(settings, "reserved", std::move(list));
    }
    return make(link, remarkOf(url.fragment), "wireguard", url.host, url.port, std::move(settings), noStream());
}

Server socks(const QString &link, std::string_view utf8)
{
    const Split url = split(utf8);
    std::string credential = decoded(url.credential);
    if (!credential.empty() && credential.find(':') == std::string::npos)
        credential = base64Text(credential);

    const size_t colon = credential.find(':');
    const bool withUser = colon != std::string::npos && colon > 0;
    Json server = endpoint(url.host, url.port, withUser ? 1 : 0);
    if (withUser) {
        Json user = object(2);
        add(user, "user", std::string_view(credential).substr(0, colon));
        add(user, "pass", std::string_view(credential).substr(colon + 1));
        add(server, "users", single(std::move(user)));
    }
    Json settings = object(1);
    add(settings, "servers", single(std::move(server)));
    return make(link, remarkOf(url.fragment), "socks", url.host, url.port, std::move(settings), plainTcp());
}

// The scheme of "^[a-zA-Z0-9]+://", lower-cased; empty when the text does not start that way.
std::string schemeOf(std::string_view text)
{
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
            break;
        ++i;
    }
    if (i == 0 || !text.substr(i).starts_with("://"))
        return std::string();
    return lowered(text.substr(0, i));
}

}  // namespace

namespace link_detail {

namespace {

constexpr qsizetype kIndexedQuerySize = 16;

}  // namespace

Query Query::parse(std::string_view raw)
{
    Query query;
    if (raw.empty())
        return query;
    query.m_items.reserve(size_t(std::count(raw.begin(), raw.end(), '&')) + 1);
    size_t start = 0;
    for (;;) {
        const size_t end = raw.find('&', start);
        const std::string_view item = raw.substr(start, end - start);
        const size_t eq = item.find('=');
        if (eq != std::string_view::npos && eq > 0)
            query.put(std::string(item.substr(0, eq)), decoded(item.substr(eq + 1)));
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return query;
}

qsizetype Query::position(std::string_view name) const
{
    if (!m_index.empty()) {
        const auto it = m_index.find(std::string(name));
        return it == m_index.end() ? -1 : it->second;
    }
    // Names are a few letters: compared in place rather than through memcmp.
    for (size_t i = 0; i < m_items.size(); ++i) {
        const std::string &key = m_items[i].first;
        if (key.size() != name.size())
            continue;
        size_t at = 0;
        while (at < key.size() && key[at] == name[at])
            ++at;
        if (at == key.size())
            return qsizetype(i);
    }
    return -1;
}

void Query::put(std::string name, std::string value)
{
    const qsizetype at = position(name);
    if (at >= 0) {
        m_items[size_t(at)].second = std::move(value);
        return;
    }
    m_items.emplace_back(std::move(name), std::move(value));
    if (!m_index.empty()) {
        m_index.emplace(m_items.back().first, qsizetype(m_items.size()) - 1);
    } else if (qsizetype(m_items.size()) == kIndexedQuerySize) {
        for (size_t i = 0; i < m_items.size(); ++i)
            m_index.emplace(m_items[i].first, qsizetype(i));
    }
}

void Query::erase(std::string_view name)
{
    const qsizetype at = position(name);
    if (at < 0)
        return;
    m_items.erase(m_items.begin() + at);
    if (m_index.empty())
        return;
    m_index.erase(std::string(name));
    for (auto &[key, index] : m_index) {
        if (index > at)
            --index;
    }
}

const std::string *Query::find(std::string_view name) const
{
    const qsizetype at = position(name);
    return at < 0 ? nullptr : &m_items[size_t(at)].second;
}

std::string_view Query::get(std::string_view name, std::string_view fallback) const
{
    const std::string *value = find(name);
    return value ? std::string_view(*value) : fallback;
}

void Query::set(const QString &name, const QString &value)
{
    put(toStd(name), toStd(value));
}

void Query::remove(const QString &name)
{
    erase(toStd(name));
}

bool Query::contains(const QString &name) const
{
    return find(toStd(name)) != nullptr;
}

QString Query::value(const QString &name, const QString &fallback) const
{
    const std::string *value = find(toStd(name));
    return value ? textFromUtf8(*value) : fallback;
}

QList<std::pair<QString, QString>> Query::items() const
{
    QList<std::pair<QString, QString>> items;
    items.reserve(qsizetype(m_items.size()));
    for (const auto &[name, value] : m_items)
        items.append({textFromUtf8(name), textFromUtf8(value)});
    return items;
}

Url Url::parse(const QString &link, std::optional<int> defaultPort)
{
    const QByteArray utf8 = link.toUtf8();
    const Split parts = split(std::string_view(utf8.constData(), size_t(utf8.size())), defaultPort);
    Url url;
    url.credential = textFromUtf8(decoded(parts.credential));
    url.host = textFromUtf8(parts.host);
    url.port = parts.port;
    url.fragment = remarkOf(parts.fragment);
    url.query = Query::parse(parts.query);
    return url;
}

QString dec(const QString &text)
{
    return percentDecodeStrict(text).value_or(text);
}

Json stream(const Query &query, std::string_view address, std::string_view defaultSecurity)
{
    return streamOf(query, address, defaultSecurity).settings;
}

Json stream(const Query &query, const QString &address, const QString &defaultSecurity)
{
    return stream(query, std::string_view(toStd(address)), std::string_view(toStd(defaultSecurity)));
}

}  // namespace link_detail

QString decodeBase64Loose(const QString &text)
{
    // Whole subscription bodies come through here: filter through a raw pointer.
    const QString trimmed = trimText(text);
    QString compact(trimmed.size(), Qt::Uninitialized);
    QChar *out = compact.data();
    for (const QChar c : trimmed) {
        if (!c.isSpace())
            *out++ = c;
    }
    compact.truncate(out - compact.constData());
    // decodeBase64Bytes already maps the URL-safe alphabet and drops "=" fill.
    const auto bytes = decodeBase64Bytes(compact);
    if (!bytes)
        throw FormatError("not base64");
    return QString::fromUtf8(*bytes);
}

namespace {

std::optional<Server> readLink(const QString &text)
{
    const QString link = trimText(text);
    // Links are short: their UTF-8 form goes on the stack, a long one on the heap.
    std::array<char, 1024> stack;
    std::string heap;
    char *buffer = stack.data();
    if (size_t(link.size()) * 3 > stack.size()) {
        heap.resize(size_t(link.size()) * 3);
        buffer = heap.data();
    }
    const std::string_view utf8(buffer, size_t(utf8Into(link, buffer) - buffer));
    const std::string scheme = schemeOf(utf8);
    if (scheme.empty())
        return std::nullopt;
    try {
        if (scheme == "vless")
            return vless(link, utf8);
        if (scheme == "vmess")
            return vmess(link, utf8);
        if (scheme == "trojan")
            return trojan(link, utf8);
        if (scheme == "ss")
            return shadowsocks(link, utf8);
        if (scheme == "hysteria2" || scheme == "hy2")
            return hysteria2(link, utf8);
        if (scheme == "wireguard" || scheme == "wg")
            return wireguard(link, utf8);
        if (scheme == "socks" || scheme == "socks5")
            return socks(link, utf8);
    } catch (const std::exception &) {
        // Bad port, base64 or JSON: the link simply yields no server.
    }
    return std::nullopt;
}

}  // namespace

std::optional<Server> parseLink(const QString &text)
{
    const OutboundBuilding quick(false);
    return readLink(text);
}

Json link_detail::outboundOf(const QString &link)
{
    const OutboundBuilding full(true);
    const auto server = readLink(link);
    return server ? server->outbound() : Json();
}

}  // namespace zevi
