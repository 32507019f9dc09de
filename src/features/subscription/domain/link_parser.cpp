#include "features/subscription/domain/link_parser.h"

#include "core/common/text.h"

#include <limits>

namespace zevi {

namespace {

// Optional sign, then ASCII digits; nothing when the text is not that or does not fit in int.
std::optional<int> parseInt(QStringView text)
{
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    constexpr qint64 limit = qint64(std::numeric_limits<int>::max()) + 1;
    qint64 value = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c - u'0');
        if (value > limit)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(value);
}

int parsePort(QStringView text)
{
    const auto port = parseInt(text);
    if (!port)
        throw FormatError("port is not an integer");
    return *port;
}

// Most of what goes into an outbound is ASCII: skip the detour through QByteArray for it.
Json str(QStringView text)
{
    std::string out(size_t(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c >= 0x80)
            return Json(text.toUtf8().toStdString());
        out[size_t(i)] = char(c);
    }
    return Json(std::move(out));
}

// An empty object with room for its keys: ordered_json copies (not moves) its members,
// subtrees included, each time it grows.
Json jsonObject()
{
    Json value = Json::object();
    value.get_ref<Json::object_t &>().reserve(6);
    return value;
}

// An array of one element; a braced list would copy the element.
Json single(Json element)
{
    Json list = Json::array();
    list.push_back(std::move(element));
    return list;
}

Json strList(const QString &text, QChar separator)
{
    Json list = Json::array();
    for (const QString &part : text.split(separator))
        list.push_back(str(part));
    return list;
}

// A broken "fm" or "extra" would only make the core refuse the whole configuration later.
Json parseJsonParam(const QString &text)
{
    auto value = parseJson(text);
    if (!value)
        throw FormatError("parameter is not valid JSON");
    return std::move(*value);
}

// Some panels form-encode the xhttp "extra" object, spaces as "+"; read that form only when the
// value is not JSON as it stands.
Json extraJson(const QString &text)
{
    if (auto value = parseJson(text))
        return std::move(*value);
    QString spaced = text;
    return parseJsonParam(spaced.replace(u'+', u' '));
}

Server make(const QString &source, const QString &name, const QString &protocol, const QString &address, int port,
            Json settings, std::optional<Json> streamSettings)
{
    Server server;
    server.source = source;
    server.remark = name.isEmpty() ? address : name;
    server.protocol = protocol;
    server.address = address;
    server.port = port;
    server.network = streamSettings ? jsonTextAt(*streamSettings, "network") : QStringLiteral("udp");
    server.security = streamSettings && streamSettings->contains("security") ? jsonTextAt(*streamSettings, "security")
                                                                            : QStringLiteral("none");
    server.outbound = jsonObject();
    server.outbound["protocol"] = str(protocol);
    server.outbound["settings"] = std::move(settings);
    if (streamSettings)
        server.outbound["streamSettings"] = std::move(*streamSettings);
    return server;
}

Json plainTcp()
{
    Json stream = jsonObject();
    stream["network"] = "tcp";
    stream["security"] = "none";
    return stream;
}

Json endpoint(const QString &host, int port)
{
    Json value = jsonObject();
    value["address"] = str(host);
    value["port"] = port;
    return value;
}

Server vless(const QString &link)
{
    const auto url = link_detail::Url::parse(link);
    Json user = jsonObject();
    user["id"] = str(url.credential);
    user["encryption"] = str(url.query.value(QStringLiteral("encryption"), QStringLiteral("none")));
    const QString flow = url.query.value(QStringLiteral("flow"));
    if (!flow.isEmpty())
        user["flow"] = str(flow);
    Json server = endpoint(url.host, url.port);
    server["users"] = single(std::move(user));
    Json settings = jsonObject();
    settings["vnext"] = single(std::move(server));
    return make(link, url.fragment, QStringLiteral("vless"), url.host, url.port, std::move(settings),
                link_detail::stream(url.query, url.host));
}

Server vmess(const QString &link)
{
    QStringView body = QStringView(link).mid(8);
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0)
        body = body.left(hash);
    const auto json = parseJson(decodeBase64Loose(body.toString()));
    if (!json || !json->is_object())
        throw FormatError("vmess body is not a JSON object");
    const Json &doc = *json;
    auto field = [&doc](const char *key) { return jsonTextAt(doc, key); };

    const QString address = field("add");
    const int port = parsePort(field("port"));
    const QString name = field("ps");

    link_detail::Query params;
    const QString net = field("net");
    params.set(QStringLiteral("type"), net.isEmpty() ? QStringLiteral("tcp") : net);
    params.set(QStringLiteral("security"), field("tls") == u"tls" ? QStringLiteral("tls") : QStringLiteral("none"));
    params.set(QStringLiteral("host"), field("host"));
    const QString path = field("path");
    params.set(QStringLiteral("path"), path.isEmpty() ? QStringLiteral("/") : path);
    params.set(QStringLiteral("sni"), field("sni"));
    params.set(QStringLiteral("fp"), field("fp"));
    params.set(QStringLiteral("alpn"), field("alpn"));
    const QString headerType = field("type");
    params.set(QStringLiteral("headerType"), headerType);
    if (params.value(QStringLiteral("type")) == u"grpc")
        params.set(QStringLiteral("serviceName"), path);
    if (headerType.isEmpty() || headerType == u"none")
        params.remove(QStringLiteral("headerType"));

    Json user = jsonObject();
    user["id"] = str(field("id"));
    user["alterId"] = parseInt(field("aid")).value_or(0);
    const QString cipher = field("scy");
    user["security"] = str(cipher.isEmpty() ? QStringLiteral("auto") : cipher);
    Json server = endpoint(address, port);
    server["users"] = single(std::move(user));
    Json settings = jsonObject();
    settings["vnext"] = single(std::move(server));
    return make(link, name, QStringLiteral("vmess"), address, port, std::move(settings),
                link_detail::stream(params, address));
}

Server trojan(const QString &link)
{
    const auto url = link_detail::Url::parse(link);
    Json server = endpoint(url.host, url.port);
    server["password"] = str(url.credential);
    Json settings = jsonObject();
    settings["servers"] = single(std::move(server));
    return make(link, url.fragment, QStringLiteral("trojan"), url.host, url.port, std::move(settings),
                link_detail::stream(url.query, url.host, QStringLiteral("tls")));
}

Server shadowsocks(const QString &link)
{
    QStringView body = QStringView(link).mid(5);
    QString name;
    const qsizetype hash = body.indexOf(u'#');
    if (hash >= 0) {
        name = link_detail::dec(body.mid(hash + 1).toString());
        body = body.left(hash);
    }
    const qsizetype question = body.indexOf(u'?');
    if (question >= 0)
        body = body.left(question);
    const qsizetype slash = body.indexOf(u'/');
    if (slash >= 0)
        body = body.left(slash);

    // Legacy form: everything, host included, is one base64 block.
    QString main = body.toString();
    if (!main.contains(u'@'))
        main = decodeBase64Loose(main);
    const qsizetype at = main.lastIndexOf(u'@');
    if (at < 0)
        throw FormatError("shadowsocks link has no host");
    QString user = link_detail::dec(main.left(at));
    if (!user.contains(u':'))
        user = decodeBase64Loose(user);
    const qsizetype colon = user.indexOf(u':');
    if (colon < 0)
        throw FormatError("shadowsocks user part has no method");
    const auto url = link_detail::Url::parse(QStringLiteral("x://") + main.mid(at + 1));

    Json server = endpoint(url.host, url.port);
    server["method"] = str(user.left(colon));
    server["password"] = str(user.mid(colon + 1));
    Json settings = jsonObject();
    settings["servers"] = single(std::move(server));
    return make(link, name, QStringLiteral("shadowsocks"), url.host, url.port, std::move(settings), plainTcp());
}

// The scheme's own port when a link names none.
constexpr int kHysteriaPort = 443;

Server hysteria2(const QString &link)
{
    const auto url = link_detail::Url::parse(link, kHysteriaPort);
    const auto &query = url.query;

    Json mask = jsonObject();
    const QString fm = query.value(QStringLiteral("fm"));
    if (!fm.isEmpty()) {
        mask = parseJsonParam(fm);
        if (!mask.is_object())
            throw FormatError("final mask is not a JSON object");
    }
    if (query.value(QStringLiteral("obfs")) == u"salamander" && (!mask.contains("udp") || mask["udp"].is_null())) {
        Json obfsSettings = jsonObject();
        obfsSettings["password"] = str(query.value(QStringLiteral("obfs-password")));
        Json obfs = jsonObject();
        obfs["type"] = "salamander";
        obfs["settings"] = std::move(obfsSettings);
        mask["udp"] = single(std::move(obfs));
    }

    Json tls = jsonObject();
    tls["serverName"] = str(query.value(QStringLiteral("sni"), url.host));
    tls["alpn"] = Json::array({"h3"});
    const QString pin = query.value(QStringLiteral("pinSHA256"));
    if (!pin.isEmpty())
        tls["pinnedPeerCertSha256"] = str(pin);
    Json hysteria = jsonObject();
    hysteria["version"] = 2;
    hysteria["auth"] = str(url.credential);

    Json stream = jsonObject();
    stream["network"] = "hysteria";
    stream["security"] = "tls";
    stream["tlsSettings"] = std::move(tls);
    stream["hysteriaSettings"] = std::move(hysteria);
    if (!mask.empty())
        stream["finalmask"] = std::move(mask);

    Json settings = jsonObject();
    settings["version"] = 2;
    settings["address"] = str(url.host);
    settings["port"] = url.port;
    return make(link, url.fragment, QStringLiteral("hysteria"), url.host, url.port, std::move(settings),
                std::move(stream));
}

Server wireguard(const QString &link)
{
    const auto url = link_detail::Url::parse(link);
    const auto &query = url.query;

    Json peer = jsonObject();
    const QString host = url.host.contains(u':') ? u'[' + url.host + u']' : url.host;
    peer["endpoint"] = str(host + u':' + QString::number(url.port));
    peer["publicKey"] = str(query.value(QStringLiteral("publickey"), query.value(QStringLiteral("publicKey"))));
    const QString preShared = query.value(QStringLiteral("presharedkey"));
    if (!preShared.isEmpty())
        peer["preSharedKey"] = str(preShared);

    Json settings = jsonObject();
    settings["secretKey"] = str(url.credential);
    settings["address"] = strList(query.value(QStringLiteral("address"), QStringLiteral("172.16.0.2/32")), u',');
    settings["peers"] = single(std::move(peer));
    if (query.contains(QStringLiteral("mtu"))) {
        const auto mtu = parseInt(query.value(QStringLiteral("mtu")));
        settings["mtu"] = mtu ? Json(*mtu) : Json(nullptr);
    }
    if (query.contains(QStringLiteral("reserved"))) {
        Json reserved = Json::array();
        for (const QString &item : query.value(QStringLiteral("reserved")).split(u','))
            reserved.push_back(parseInt(trimText(item)).value_or(0));
        settings["reserved"] = std::move(reserved);
    }
    return make(link, url.fragment, QStringLiteral("wireguard"), url.host, url.port, std::move(settings),
                std::nullopt);
}

Server socks(const QString &link)
{
    const auto url = link_detail::Url::parse(link);
    QString credential = url.credential;
    if (!credential.isEmpty() && !credential.contains(u':'))
        credential = decodeBase64Loose(credential);

    Json server = endpoint(url.host, url.port);
    const qsizetype colon = credential.indexOf(u':');
    if (colon > 0) {
        Json user = jsonObject();
        user["user"] = str(credential.left(colon));
        user["pass"] = str(credential.mid(colon + 1));
        server["users"] = single(std::move(user));
    }
    Json settings = jsonObject();
    settings["servers"] = single(std::move(server));
    return make(link, url.fragment, QStringLiteral("socks"), url.host, url.port, std::move(settings), plainTcp());
}

// The scheme of "^[a-zA-Z0-9]+://", lower-cased; empty when the text does not start that way.
QString schemeOf(const QString &text)
{
    qsizetype i = 0;
    while (i < text.size()) {
        const char16_t c = text[i].unicode();
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')))
            break;
        ++i;
    }
    if (i == 0 || !QStringView(text).mid(i).startsWith(u"://"))
        return QString();
    return text.left(i).toLower();
}

}  // namespace

namespace link_detail {

namespace {

constexpr qsizetype kIndexedQuerySize = 16;

}  // namespace

qsizetype Query::find(const QString &name) const
{
    if (!m_index.isEmpty())
        return m_index.value(name, -1);
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        if (m_items[i].first == name)
            return i;
    }
    return -1;
}

void Query::set(const QString &name, const QString &value)
{
    const qsizetype position = find(name);
    if (position >= 0) {
        m_items[position].second = value;
        return;
    }
    m_items.append({name, value});
    if (!m_index.isEmpty()) {
        m_index.insert(name, m_items.size() - 1);
    } else if (m_items.size() == kIndexedQuerySize) {
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_index.insert(m_items[i].first, i);
    }
}

void Query::remove(const QString &name)
{
    const qsizetype position = find(name);
    if (position < 0)
        return;
    m_items.removeAt(position);
    if (m_index.isEmpty())
        return;
    m_index.remove(name);
    for (auto &index : m_index) {
        if (index > position)
            --index;
    }
}

bool Query::contains(const QString &name) const
{
    return find(name) >= 0;
}

QString Query::value(const QString &name, const QString &fallback) const
{
    const qsizetype position = find(name);
    return position < 0 ? fallback : m_items[position].second;
}

Url Url::parse(const QString &link, std::optional<int> defaultPort)
{
    Url url;
    QStringView rest(link);
    const qsizetype schemeEnd = rest.indexOf(u"://");
    if (schemeEnd >= 0)
        rest = rest.mid(schemeEnd + 3);

    const qsizetype hash = rest.indexOf(u'#');
    if (hash >= 0) {
        url.fragment = dec(rest.mid(hash + 1).toString());
        rest = rest.left(hash);
    }

    const qsizetype question = rest.indexOf(u'?');
    if (question >= 0) {
        for (const QStringView item : rest.mid(question + 1).tokenize(u'&')) {
            const qsizetype eq = item.indexOf(u'=');
            if (eq > 0)
                url.query.set(item.left(eq).toString(), dec(item.mid(eq + 1).toString()));
        }
        rest = rest.left(question);
    }

    const qsizetype slash = rest.indexOf(u'/');
    if (slash >= 0)
        rest = rest.left(slash);

    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        url.credential = dec(rest.left(at).toString());
        rest = rest.mid(at + 1);
    }

    if (rest.startsWith(u'[')) {
        const qsizetype close = rest.indexOf(u']');
        if (close >= 0 && close + 1 == rest.size() && defaultPort) {
            url.host = rest.mid(1, close - 1).toString();
            url.port = *defaultPort;
            return url;
        }
        if (close < 0 || close + 1 >= rest.size() || rest[close + 1] != u':')
            throw FormatError("bracketed host without \"]:\"");
        url.host = rest.mid(1, close - 1).toString();
        url.port = parsePort(rest.mid(close + 2));
        return url;
    }

    const qsizetype colon = rest.lastIndexOf(u':');
    if (colon < 0 && defaultPort) {
        url.host = rest.toString();
        url.port = *defaultPort;
        return url;
    }
    if (colon < 0)
        throw FormatError("no port");
    url.host = rest.left(colon).toString();
    QStringView port = rest.mid(colon + 1);
    // A port list or range: the first port is the one to dial.
    const qsizetype comma = port.indexOf(u',');
    if (comma >= 0)
        port = port.left(comma);
    const qsizetype dash = port.indexOf(u'-');
    if (dash >= 0)
        port = port.left(dash);
    url.port = parsePort(port);
    return url;
}

QString dec(const QString &text)
{
    return percentDecodeStrict(text).value_or(text);
}

Json stream(const Query &query, const QString &address, const QString &defaultSecurity)
{
    const QString host = query.value(QStringLiteral("host"));
    const QString path = query.value(QStringLiteral("path"), QStringLiteral("/"));
    QString network = query.value(QStringLiteral("type"), QStringLiteral("tcp")).toLower();
    if (network == u"raw")
        network = QStringLiteral("tcp");
    else if (network == u"h2" || network == u"http")
        network = QStringLiteral("xhttp");
    const QString security = query.value(QStringLiteral("security"), defaultSecurity).toLower();

    Json out = jsonObject();
    out["network"] = str(network);
    out["security"] = str(security);

    if (network == u"tcp") {
        if (query.value(QStringLiteral("headerType")) == u"http") {
            Json request = jsonObject();
            request["path"] = strList(path, u',');
            if (!host.isEmpty()) {
                Json headers = jsonObject();
                headers["Host"] = strList(host, u',');
                request["headers"] = std::move(headers);
            }
            Json header = jsonObject();
            header["type"] = "http";
            header["request"] = std::move(request);
            Json tcp = jsonObject();
            tcp["header"] = std::move(header);
            out["tcpSettings"] = std::move(tcp);
        }
    } else if (network == u"ws" || network == u"httpupgrade") {
        Json block = jsonObject();
        block["path"] = str(path);
        if (!host.isEmpty())
            block["host"] = str(host);
        out[network == u"ws" ? "wsSettings" : "httpupgradeSettings"] = std::move(block);
    } else if (network == u"grpc") {
        Json grpc = jsonObject();
        grpc["serviceName"] = str(query.value(QStringLiteral("serviceName")));
        const QString authority = query.value(QStringLiteral("authority"));
        if (!authority.isEmpty())
            grpc["authority"] = str(authority);
        if (query.value(QStringLiteral("mode")) == u"multi")
            grpc["multiMode"] = true;
        out["grpcSettings"] = std::move(grpc);
    } else if (network == u"xhttp") {
        Json xhttp = jsonObject();
        xhttp["path"] = str(path);
        if (!host.isEmpty())
            xhttp["host"] = str(host);
        xhttp["mode"] = str(query.value(QStringLiteral("mode"), QStringLiteral("auto")));
        const QString extra = query.value(QStringLiteral("extra"));
        if (!extra.isEmpty())
            xhttp["extra"] = extraJson(extra);
        out["xhttpSettings"] = std::move(xhttp);
    } else if (network == u"kcp") {
        Json kcp = jsonObject();
        if (query.contains(QStringLiteral("headerType"))) {
            Json header = jsonObject();
            header["type"] = str(query.value(QStringLiteral("headerType")));
            kcp["header"] = std::move(header);
        }
        if (query.contains(QStringLiteral("seed")))
            kcp["seed"] = str(query.value(QStringLiteral("seed")));
        out["kcpSettings"] = std::move(kcp);
    }

    const QString sni = query.value(QStringLiteral("sni"), query.value(QStringLiteral("peer")));
    if (security == u"tls") {
        Json tls = jsonObject();
        tls["serverName"] = str(!sni.isEmpty() ? sni : !host.isEmpty() ? host : address);
        const QString fp = query.value(QStringLiteral("fp"));
        if (!fp.isEmpty())
            tls["fingerprint"] = str(fp);
        const QString alpn = query.value(QStringLiteral("alpn"));
        if (!alpn.isEmpty())
            tls["alpn"] = strList(alpn, u',');
        const QString pcs = query.value(QStringLiteral("pcs"));
        if (!pcs.isEmpty())
            tls["pinnedPeerCertSha256"] = str(pcs);
        const QString ech = query.value(QStringLiteral("ech"));
        if (!ech.isEmpty())
            tls["echConfigList"] = str(ech);
        out["tlsSettings"] = std::move(tls);
    } else if (security == u"reality") {
        Json reality = jsonObject();
        reality["serverName"] = str(sni);
        const QString fp = query.value(QStringLiteral("fp"));
        reality["fingerprint"] = str(fp.isEmpty() ? QStringLiteral("chrome") : fp);
        reality["publicKey"] = str(query.value(QStringLiteral("pbk")));
        reality["shortId"] = str(query.value(QStringLiteral("sid")));
        const QString spx = query.value(QStringLiteral("spx"));
        if (!spx.isEmpty())
            reality["spiderX"] = str(spx);
        const QString pqv = query.value(QStringLiteral("pqv"));
        if (!pqv.isEmpty())
            reality["mldsa65Verify"] = str(pqv);
        out["realitySettings"] = std::move(reality);
    }

    const QString fm = query.value(QStringLiteral("fm"));
    if (!fm.isEmpty())
        out["finalmask"] = parseJsonParam(fm);
    return out;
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

std::optional<Server> parseLink(const QString &text)
{
    const QString link = trimText(text);
    const QString scheme = schemeOf(link);
    if (scheme.isEmpty())
        return std::nullopt;
    try {
        if (scheme == u"vless")
            return vless(link);
        if (scheme == u"vmess")
            return vmess(link);
        if (scheme == u"trojan")
            return trojan(link);
        if (scheme == u"ss")
            return shadowsocks(link);
        if (scheme == u"hysteria2" || scheme == u"hy2")
            return hysteria2(link);
        if (scheme == u"wireguard" || scheme == u"wg")
            return wireguard(link);
        if (scheme == u"socks" || scheme == u"socks5")
            return socks(link);
    } catch (const std::exception &) {
        // Bad port, base64 or JSON: the link simply yields no server.
    }
    return std::nullopt;
}

}  // namespace zevi
