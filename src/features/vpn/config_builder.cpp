#include "features/vpn/config_builder.h"

#include "core/common/text.h"

namespace zevi {

namespace {

const char kTagProxy[] = "proxy";
const char kTagDirect[] = "direct";
const char kTagBlock[] = "block";
const char kTagDnsOut[] = "dns-out";

// A member written as text: "" when absent or null, a string as it is, anything else as JSON.
std::string textAt(const Json &object, const char *key)
{
    if (!object.is_object())
        return {};
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    return dumpJson(*it);
}

bool isTlsLike(const std::string &security)
{
    return security == "tls" || security == "reality";
}

// An ordered object is a vector of pairs with a const key, which is copied rather than moved when
// the vector grows: adding a key to a full vector deep-copies every subtree already there. Objects
// that get keys added are therefore copied into a vector with room to spare.
Json copyWithRoom(const Json &object, size_t extra)
{
    if (!object.is_object())
        return object;
    Json copy = Json::object();
    auto &members = copy.get_ref<Json::object_t &>();
    members.reserve(object.size() + extra);
    for (auto it = object.begin(); it != object.end(); ++it)
        members.emplace_back(it.key(), it.value());
    return copy;
}

void reserveKeys(Json &object, size_t extra)
{
    auto &members = object.get_ref<Json::object_t &>();
    members.reserve(members.size() + extra);
}

// Sets (or replaces in place) every member of `source` in `target`.
void assignMembers(Json &target, Json source)
{
    for (auto it = source.begin(); it != source.end(); ++it)
        target[it.key()] = std::move(it.value());
}

// The outbound's stream settings, or nullptr when it has none.
Json *streamOf(Json &outbound)
{
    const auto it = outbound.find("streamSettings");
    if (it == outbound.end() || it->is_null())
        return nullptr;
    if (!it->is_object())
        throw ConfigBuildError("the outbound's \"streamSettings\" is not an object");
    return &*it;
}

// The member as an object, created (or replacing a value of another type) when needed.
Json &objectMember(Json &object, const char *key)
{
    Json &member = object[key];
    if (!member.is_object())
        member = Json::object();
    return member;
}

// A flow (XTLS Vision) and multiplexing do not go together.
std::string firstUserFlow(const Json &outbound)
{
    const auto settings = outbound.find("settings");
    if (settings == outbound.end() || !settings->is_object())
        throw ConfigBuildError("the outbound has no \"settings\" object");
    const auto vnext = settings->find("vnext");
    if (vnext == settings->end() || !vnext->is_array() || vnext->empty() || !vnext->front().is_object())
        return {};
    const auto users = vnext->front().find("users");
    if (users == vnext->front().end() || !users->is_array() || users->empty())
        return {};
    return textAt(users->front(), "flow");
}

Json fragmentMask(const QString &packets, const QString &length, const QString &delay)
{
    Json settings = Json::object();
    settings["packets"] = toStd(packets);
    settings["length"] = toStd(length);
    settings["delay"] = toStd(delay);
    Json fragment = Json::object();
    fragment["type"] = "fragment";
    fragment["settings"] = std::move(settings);
    return Json::array({std::move(fragment)});
}

Json muxObject(int concurrency)
{
    Json mux = Json::object();
    mux["enabled"] = true;
    mux["concurrency"] = concurrency;
    mux["xudpConcurrency"] = 16;
    mux["xudpProxyUDP443"] = "reject";
    return mux;
}

Json tunDnsRule()
{
    Json rule = Json::object();
    rule["type"] = "field";
    rule["inboundTag"] = Json::array({"tun"});
    rule["port"] = "53";
    rule["outboundTag"] = kTagDnsOut;
    return rule;
}

Json taggedOutbound(const char *tag, const char *protocol)
{
    Json outbound = Json::object();
    outbound["tag"] = tag;
    outbound["protocol"] = protocol;
    return outbound;
}

bool isAsciiDigit(QChar c)
{
    return c.unicode() >= '0' && c.unicode() <= '9';
}

bool isHexDigit(QChar c)
{
    const ushort u = c.unicode();
    return isAsciiDigit(c) || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// Digits from `pos`; true when their count is within [min, max].
bool takeDigits(QStringView text, qsizetype &pos, int min, int max)
{
    int count = 0;
    while (pos < text.size() && isAsciiDigit(text[pos])) {
        ++pos;
        ++count;
    }
    return count >= min && count <= max;
}

// An optional "/" and prefix length of up to `maxDigits` digits, then the end of the line.
bool prefixAndEnd(QStringView line, qsizetype pos, int maxDigits)
{
    if (pos == line.size())
        return true;
    if (line[pos] != QLatin1Char('/'))
        return false;
    ++pos;
    return takeDigits(line, pos, 1, maxDigits) && pos == line.size();
}

// ^\d{1,3}(\.\d{1,3}){3}(/\d{1,2})?$
bool isIpv4Line(QStringView line)
{
    qsizetype pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= line.size() || line[pos] != QLatin1Char('.'))
                return false;
            ++pos;
        }
        if (!takeDigits(line, pos, 1, 3))
            return false;
    }
    return prefixAndEnd(line, pos, 2);
}

// Contains ":" and matches ^[0-9a-fA-F:]+(/\d{1,3})?$
bool isIpv6Line(QStringView line)
{
    qsizetype pos = 0;
    bool colon = false;
    while (pos < line.size() && (isHexDigit(line[pos]) || line[pos] == QLatin1Char(':'))) {
        colon = colon || line[pos] == QLatin1Char(':');
        ++pos;
    }
    return colon && pos > 0 && prefixAndEnd(line, pos, 3);
}

bool hasDomainPrefix(QStringView line)
{
    for (const char *prefix : {"domain:", "full:", "regexp:", "keyword:"}) {
        if (line.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

// Only categories that ship with the core's data files; a rule naming a missing one stops the core.
bool isKnownGeosite(QStringView name)
{
    return name == u"private" || name == u"category-ru" || name == u"ru-available-only-inside" || name == u"cn";
}

bool isKnownGeoip(QStringView name)
{
    return name == u"private" || name == u"ru" || name == u"cn";
}

const QStringList &ruDirectList()
{
    static const QStringList list = {
        QStringLiteral("geosite:private"), QStringLiteral("geosite:category-ru"),
        QStringLiteral("geosite:ru-available-only-inside"), QStringLiteral("domain:ru"),
        QStringLiteral("domain:su"), QStringLiteral("domain:xn--p1ai"),
        QStringLiteral("geoip:private"), QStringLiteral("geoip:ru"),
    };
    return list;
}

const QStringList &globalDirectList()
{
    static const QStringList list = {QStringLiteral("geoip:private")};
    return list;
}

}  // namespace

ConfigBuilder::ConfigBuilder(const AppSettings &settings, TunTarget target, std::optional<ProviderParams> params)
    : m_settings(settings), m_target(target), m_params(std::move(params))
{
}

QString ConfigBuilder::build(const Server &server, const std::optional<SubRouting> &routing) const
{
    const Json config = server.fullConfig ? fromRaw(*server.fullConfig) : fromLink(server, routing);
    return fromStd(dumpJson(config));
}

QString ConfigBuilder::buildForPing(const Server &server) const
{
    Json config;
    if (server.fullConfig) {
        const Json &full = *server.fullConfig;
        const auto outbounds = full.is_object() ? full.find("outbounds") : full.end();
        if (outbounds == full.end() || !outbounds->is_array())
            throw ConfigBuildError("the full configuration has no \"outbounds\" array");
        config = copyWithRoom(full, 1);
        config["inbounds"] = Json::array();
    } else {
        config = Json::object();
        config["log"] = Json::object({{"loglevel", "none"}});
        Json direct = Json::object();
        direct["protocol"] = "freedom";
        direct["tag"] = kTagDirect;
        config["outbounds"] = Json::array({proxyOutbound(server), std::move(direct)});
    }
    return fromStd(dumpJson(config));
}

Json ConfigBuilder::fromLink(const Server &server, const std::optional<SubRouting> &routing) const
{
    RoutingMode mode = m_settings.routingMode;
    if (mode == RoutingMode::subscription && !routing)
        mode = RoutingMode::global;

    QStringList directList;
    QStringList proxyList;
    QStringList blockList;
    QString domesticDns = m_settings.directDns;
    QString domainStrategy = m_settings.domainStrategy;
    switch (mode) {
    case RoutingMode::ruDirect:
        directList = ruDirectList();
        break;
    case RoutingMode::global:
        directList = globalDirectList();
        break;
    case RoutingMode::subscription:
        directList = routing->directSites + routing->directIp;
        proxyList = routing->proxySites + routing->proxyIp;
        blockList = routing->blockSites + routing->blockIp;
        // An empty value is a panel that left the field blank, not a DNS server named "".
        if (routing->domesticDnsIp && !routing->domesticDnsIp->isEmpty())
            domesticDns = *routing->domesticDnsIp;
        if (routing->domainStrategy && !routing->domainStrategy->isEmpty())
            domainStrategy = *routing->domainStrategy;
        break;
    }
    const bool tun = m_settings.proxyMode == ProxyMode::tun;
    const char *ipStrategy = m_settings.ipv6 ? "UseIP" : "UseIPv4";

    Json config = Json::object();
    reserveKeys(config, 7);
    assignMembers(config, base());

    Json servers = Json::array();
    if (mode != RoutingMode::global) {
        Json domestic = Json::object();
        domestic["address"] = toStd(domesticDns);
        domestic["domains"] = Json::array({"domain:ru", "domain:su", "domain:xn--p1ai"});
        domestic["skipFallback"] = true;
        servers.push_back(std::move(domestic));
    }
    servers.push_back(toStd(m_settings.remoteDns));
    Json dns = Json::object();
    dns["tag"] = "dns-in";
    dns["queryStrategy"] = ipStrategy;
    dns["servers"] = std::move(servers);
    config["dns"] = std::move(dns);

    config["inbounds"] = inbounds();

    Json freedom = taggedOutbound(kTagDirect, "freedom");
    freedom["settings"] = Json::object({{"domainStrategy", ipStrategy}});
    config["outbounds"] = Json::array({proxyOutbound(server), std::move(freedom),
                                       taggedOutbound(kTagBlock, "blackhole"), taggedOutbound(kTagDnsOut, "dns")});

    // The core takes the first rule that matches: the user's own lists come before the mode's.
    Json rules = Json::array();
    if (tun)
        rules.push_back(tunDnsRule());
    if (mode != RoutingMode::global) {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["ip"] = Json::array({toStd(domesticDns)});
        rule["port"] = "53";
        rule["outboundTag"] = kTagDirect;
        rules.push_back(std::move(rule));
    }
    {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["inboundTag"] = Json::array({"dns-in"});
        rule["outboundTag"] = kTagProxy;
        rules.push_back(std::move(rule));
    }
    if (m_settings.blockQuic) {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["network"] = "udp";
        rule["port"] = "443";
        rule["outboundTag"] = kTagBlock;
        rules.push_back(std::move(rule));
    }
    addRules(rules, m_settings.blockRules, kTagBlock);
    addRules(rules, m_settings.directRules, kTagDirect);
    addRules(rules, m_settings.proxyRules, kTagProxy);
    addRules(rules, blockList, kTagBlock);
    addRules(rules, proxyList, kTagProxy);
    addRules(rules, directList, kTagDirect);
    if (m_settings.torrentDirect) {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["protocol"] = Json::array({"bittorrent"});
        rule["outboundTag"] = kTagDirect;
        rules.push_back(std::move(rule));
    }

    Json routingObject = Json::object();
    routingObject["domainStrategy"] = toStd(domainStrategy);
    routingObject["rules"] = std::move(rules);
    config["routing"] = std::move(routingObject);
    return config;
}

Json ConfigBuilder::fromRaw(const Json &fullConfig) const
{
    if (!fullConfig.is_object())
        throw ConfigBuildError("the full configuration is not a JSON object");
    const auto outboundsIt = fullConfig.find("outbounds");
    if (outboundsIt == fullConfig.end() || !outboundsIt->is_array())
        throw ConfigBuildError("the full configuration has no \"outbounds\" array");

    Json config = copyWithRoom(fullConfig, 5);
    assignMembers(config, base());
    config["inbounds"] = inbounds();

    const bool tun = m_settings.proxyMode == ProxyMode::tun;
    {
        Json &outbounds = config["outbounds"];
        bool hasDirect = false;
        bool hasBlock = false;
        bool hasDnsOut = false;
        for (const Json &outbound : outbounds) {
            const std::string tag = textAt(outbound, "tag");
            hasDirect = hasDirect || tag == kTagDirect;
            hasBlock = hasBlock || tag == kTagBlock;
            hasDnsOut = hasDnsOut || tag == kTagDnsOut;
        }
        if (!hasDirect)
            outbounds.push_back(taggedOutbound(kTagDirect, "freedom"));
        if (!hasBlock)
            outbounds.push_back(taggedOutbound(kTagBlock, "blackhole"));
        if (tun && !hasDnsOut)
            outbounds.push_back(taggedOutbound(kTagDnsOut, "dns"));
    }
    if (tun) {
        Json &routing = config["routing"];
        if (routing.is_null())
            routing = Json::object();
        else if (!routing.is_object())
            throw ConfigBuildError("the full configuration's \"routing\" is not an object");
        Json &rules = routing["rules"];
        if (rules.is_null())
            rules = Json::array();
        else if (!rules.is_array())
            throw ConfigBuildError("the full configuration's routing \"rules\" is not an array");
        rules.insert(rules.begin(), tunDnsRule());
    }
    return config;
}

Json ConfigBuilder::base() const
{
    Json system = Json::object();
    system["statsOutboundUplink"] = true;
    system["statsOutboundDownlink"] = true;
    Json base = Json::object();
    base["log"] = Json::object({{"loglevel", toStd(m_settings.logLevel)}});
    base["stats"] = Json::object();
    base["policy"] = Json::object({{"system", std::move(system)}});
    return base;
}

Json ConfigBuilder::inbounds() const
{
    if (m_settings.proxyMode == ProxyMode::tun) {
        Json tun = Json::object();
        tun["tag"] = "tun";
        tun["port"] = 0;
        tun["protocol"] = "tun";
        tun["settings"] = tunSettings();
        tun["sniffing"] = sniffing();
        return Json::array({std::move(tun)});
    }
    const char *listen = m_settings.allowLan ? "0.0.0.0" : "127.0.0.1";
    Json socksSettings = Json::object();
    socksSettings["auth"] = "noauth";
    socksSettings["udp"] = true;

    Json socks = Json::object();
    socks["tag"] = "socks";
    socks["port"] = m_settings.socksPort;
    socks["listen"] = listen;
    socks["protocol"] = "socks";
    socks["settings"] = std::move(socksSettings);
    socks["sniffing"] = sniffing();

    Json http = Json::object();
    http["tag"] = "http";
    http["port"] = m_settings.httpPort;
    http["listen"] = listen;
    http["protocol"] = "http";
    http["settings"] = Json::object();
    http["sniffing"] = sniffing();
    return Json::array({std::move(socks), std::move(http)});
}

Json ConfigBuilder::sniffing() const
{
    Json sniffing = Json::object();
    sniffing["enabled"] = providerFlag("sniffing-enable").value_or(m_settings.sniffing);
    sniffing["destOverride"] = Json::array({"http", "tls", "quic"});
    sniffing["routeOnly"] = true;
    return sniffing;
}

Json ConfigBuilder::tunSettings() const
{
    const char *name = nullptr;
    switch (m_target) {
    case TunTarget::linux:
        name = "zevi0";
        break;
    }
    Json table = Json::array({"0.0.0.0/0"});
    if (m_settings.ipv6)
        table.push_back("::/0");
    Json settings = Json::object();
    settings["name"] = name;
    settings["MTU"] = m_settings.mtu;
    settings["gateway"] = Json::array({"172.19.0.1/30"});
    settings["autoSystemRoutingTable"] = std::move(table);
    settings["autoOutboundsInterface"] = "auto";
    return settings;
}

void ConfigBuilder::addRules(Json &rules, const QStringList &lines, const char *tag) const
{
    Json domains = Json::array();
    Json ips = Json::array();
    for (const QString &raw : lines) {
        const QString line = trimText(raw);
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringView view(line);
        if (line.startsWith(QLatin1String("geosite:"))) {
            if (isKnownGeosite(view.mid(8)))
                domains.push_back(toStd(line));
        } else if (line.startsWith(QLatin1String("geoip:"))) {
            if (isKnownGeoip(view.mid(6)))
                ips.push_back(toStd(line));
        } else if (isIpv4Line(view) || isIpv6Line(view)) {
            ips.push_back(toStd(line));
        } else if (hasDomainPrefix(view)) {
            domains.push_back(toStd(line));
        } else {
            domains.push_back("domain:" + toStd(line));
        }
    }
    if (!domains.empty()) {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["domain"] = std::move(domains);
        rule["outboundTag"] = tag;
        rules.push_back(std::move(rule));
    }
    if (!ips.empty()) {
        Json rule = Json::object();
        rule["type"] = "field";
        rule["ip"] = std::move(ips);
        rule["outboundTag"] = tag;
        rules.push_back(std::move(rule));
    }
}

Json ConfigBuilder::proxyOutbound(const Server &server) const
{
    const Json &given = server.outbound();
    if (!given.is_object())
        throw ConfigBuildError("the server's outbound is not a JSON object");
    Json outbound = Json::object();
    reserveKeys(outbound, given.size() + 2);
    for (auto it = given.begin(); it != given.end(); ++it)
        outbound[it.key()] = it.key() == "streamSettings" ? copyWithRoom(it.value(), 1) : it.value();
    outbound["tag"] = kTagProxy;
    // Later steps overwrite earlier ones: the provider's parameters win over the user's switches.
    applyMask(outbound);
    applyFingerprint(outbound);
    applyMux(outbound);
    applyProvider(outbound);
    return outbound;
}

void ConfigBuilder::applyMask(Json &outbound) const
{
    if (!m_settings.fragment)
        return;
    Json *stream = streamOf(outbound);
    if (!stream || !isTlsLike(textAt(*stream, "security")))
        return;
    const std::string network = textAt(*stream, "network");
    if (network == "hysteria" || network == "kcp")
        return;
    Json &mask = objectMember(*stream, "finalmask");
    const auto tcp = mask.find("tcp");
    if (tcp != mask.end() && !tcp->is_null())
        return;
    mask["tcp"] = fragmentMask(QStringLiteral("tlshello"), m_settings.fragmentLength, m_settings.fragmentDelay);
}

void ConfigBuilder::applyFingerprint(Json &outbound) const
{
    if (m_settings.fingerprint == QLatin1String("subscription"))
        return;
    Json *stream = streamOf(outbound);
    if (!stream || textAt(*stream, "network") == "hysteria")
        return;
    const std::string fingerprint = toStd(m_settings.fingerprint);
    for (const char *key : {"tlsSettings", "realitySettings"}) {
        const auto it = stream->find(key);
        if (it != stream->end() && it->is_object())
            (*it)["fingerprint"] = fingerprint;
    }
}

void ConfigBuilder::applyMux(Json &outbound) const
{
    if (!m_settings.mux)
        return;
    const std::string protocol = textAt(outbound, "protocol");
    if (protocol == "hysteria" || protocol == "wireguard")
        return;
    const Json *stream = streamOf(outbound);
    if (stream && textAt(*stream, "network") == "xhttp")
        return;
    if (!firstUserFlow(outbound).empty())
        return;
    outbound["mux"] = muxObject(m_settings.muxConcurrency);
}

void ConfigBuilder::applyProvider(Json &outbound) const
{
    if (!m_params)
        return;
    if (providerFlag("fragmentation-enable") == true) {
        Json *stream = streamOf(outbound);
        if (stream && isTlsLike(textAt(*stream, "security"))) {
            objectMember(*stream, "finalmask")["tcp"] = fragmentMask(
                providerText("fragmentation-packets").value_or(QStringLiteral("tlshello")),
                providerText("fragmentation-length").value_or(m_settings.fragmentLength),
                providerText("fragmentation-interval").value_or(m_settings.fragmentDelay));
        }
    }
    if (providerFlag("mux-enable") == true) {
        const Json *stream = streamOf(outbound);
        if ((stream && textAt(*stream, "network") == "xhttp") || !firstUserFlow(outbound).empty())
            return;
        int concurrency = m_settings.muxConcurrency;
        if (const auto text = providerText("mux-tcp-connections")) {
            bool ok = false;
            const int value = text->toInt(&ok);
            if (ok)
                concurrency = value;
        }
        // Assigned last: inserting into the outbound may move its stream settings.
        outbound["mux"] = muxObject(concurrency);
    }
}

std::optional<bool> ConfigBuilder::providerFlag(const char *name) const
{
    if (!m_params)
        return std::nullopt;
    return m_params->flag(QLatin1String(name));
}

std::optional<QString> ConfigBuilder::providerText(const char *name) const
{
    if (!m_params)
        return std::nullopt;
    return m_params->text(QLatin1String(name));
}

}  // namespace zevi
