#include "features/vpn/config_builder.h"

#include "features/subscription/domain/link_parser.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace zevi {
namespace {

using Adjust = std::function<void(AppSettings &)>;

// Table rows print as their names in failure messages.
template <typename Case>
auto operator<<(std::ostream &os, const Case &c) -> decltype(c.name, os)
{
    return os << c.name;
}
using Params = std::vector<std::pair<const char *, const char *>>;

Json json(const std::string &text)
{
    return Json::parse(text);
}

Server linkServer(const std::string &outbound)
{
    Server server;
    server.protocol = QStringLiteral("vless");
    server.setOutbound(json(outbound));
    return server;
}

Server fullServer(const std::string &config)
{
    Server server;
    server.setOutbound(json(R"({"protocol":"vless","settings":{"vnext":[]}})"));
    server.fullConfig = json(config);
    return server;
}

std::optional<ProviderParams> providerParams(const Params &entries)
{
    if (entries.empty())
        return std::nullopt;
    ProviderParams params;
    for (const auto &[name, value] : entries)
        params.set(QString::fromUtf8(name), QString::fromUtf8(value));
    return params;
}

AppSettings settingsWith(const Adjust &adjust)
{
    AppSettings settings;
    if (adjust)
        adjust(settings);
    return settings;
}

Json buildDocument(const AppSettings &settings, const Server &server,
                   const std::optional<SubRouting> &routing = std::nullopt, const Params &params = {})
{
    return json(ConfigBuilder(settings, TunTarget::linux, providerParams(params)).build(server, routing).toStdString());
}

void proxyOnly(AppSettings &settings)
{
    settings.proxyMode = ProxyMode::proxyOnly;
}

// A panel's routing with every list filled.
SubRouting panelRouting()
{
    SubRouting routing;
    routing.directSites = {QStringLiteral("domain:ru")};
    routing.directIp = {QStringLiteral("geoip:ru")};
    routing.proxySites = {QStringLiteral("geosite:cn")};
    routing.proxyIp = {QStringLiteral("geoip:cn")};
    routing.blockSites = {QStringLiteral("ads.example")};
    routing.blockIp = {QStringLiteral("203.0.113.0/24")};
    routing.domainStrategy = QStringLiteral("AsIs");
    routing.domesticDnsIp = QStringLiteral("9.9.9.9");
    return routing;
}

#define VLESS_TLS R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"a.example","fingerprint":"chrome"}}})"
#define SNIFFING R"({"enabled":true,"destOverride":["http","tls","quic"],"routeOnly":true})"
#define TUN_DNS_RULE R"({"type":"field","inboundTag":["tun"],"port":"53","outboundTag":"dns-out"})"
#define DNS_IN_RULE R"({"type":"field","inboundTag":["dns-in"],"outboundTag":"proxy"})"
#define PRIVATE_RULE R"({"type":"field","ip":["geoip:private"],"outboundTag":"direct"})"
#define TORRENT_RULE R"({"type":"field","protocol":["bittorrent"],"outboundTag":"direct"})"
#define BASE_KEYS R"("log":{"loglevel":"warning"},"stats":{},"policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}})"
#define TUN_INBOUND R"({"tag":"tun","port":0,"protocol":"tun","settings":{"name":"zevi0","MTU":1500,"gateway":["172.19.0.1/30"],"autoSystemRoutingTable":["0.0.0.0/0"],"autoOutboundsInterface":"auto"},"sniffing":)" SNIFFING "}"
#define PROXY_INBOUNDS R"([{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"auth":"noauth","udp":true},"sniffing":)" SNIFFING R"(},{"tag":"http","port":10809,"listen":"127.0.0.1","protocol":"http","settings":{},"sniffing":)" SNIFFING "}]"

// The whole document, as text: compact, keys in their fixed order.
TEST(ConfigBuilderTest, DefaultSettingsGiveTheCompleteTunDocument)
{
    const QString text = ConfigBuilder(AppSettings(), TunTarget::linux).build(linkServer(VLESS_TLS), std::nullopt);
    const std::string expected = "{" BASE_KEYS R"(,"dns":{"tag":"dns-in","queryStrategy":"UseIPv4","servers":["https://1.1.1.1/dns-query"]},)"
        R"("inbounds":[)" TUN_INBOUND "],"
        R"("outbounds":[)" R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"a.example","fingerprint":"chrome"}},"tag":"proxy"},)"
        R"({"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIPv4"}},{"tag":"block","protocol":"blackhole"},{"tag":"dns-out","protocol":"dns"}],)"
        R"("routing":{"domainStrategy":"IPIfNonMatch","rules":[)" TUN_DNS_RULE "," DNS_IN_RULE "," PRIVATE_RULE "," TORRENT_RULE "]}}";
    EXPECT_EQ(text.toStdString(), expected);
}

TEST(ConfigBuilderTest, BuildIsTheLinkDocumentAsText)
{
    const ConfigBuilder builder(AppSettings(), TunTarget::linux);
    const Server server = linkServer(VLESS_TLS);
    const SubRouting routing = panelRouting();
    EXPECT_EQ(builder.build(server, routing).toStdString(), dumpJson(builder.fromLink(server, routing)));
}

TEST(ConfigBuilderTest, AServerReadFromTheCacheMakesItsOutboundFromItsLink)
{
    // As a server read back from the cache of parsed links is: its outbound still to be made.
    const std::optional<Server> parsed =
        parseLink(QStringLiteral("vless://u@a.example:443?security=tls&sni=a.example&type=ws&path=%2Fws#A"));
    ASSERT_TRUE(parsed);
    Server light = *parsed;
    light.setOutboundFromLink(light.source);
    const ConfigBuilder builder(AppSettings(), TunTarget::linux);
    EXPECT_EQ(builder.build(light, panelRouting()), builder.build(*parsed, panelRouting()));
    EXPECT_EQ(builder.buildForPing(light), builder.buildForPing(*parsed));
    EXPECT_NE(builder.build(*parsed, std::nullopt).indexOf(QStringLiteral("\"path\":\"/ws\"")), -1);
}

// ---- routing modes and rule order ----

struct RoutingCase {
    const char *name;
    Adjust adjust;
    std::optional<SubRouting> routing;
    std::string expected;  // the "routing" object
};

class RoutingModeTest : public testing::TestWithParam<RoutingCase> {};

TEST_P(RoutingModeTest, RulesComeInTheirFixedOrder)
{
    const RoutingCase &c = GetParam();
    const Json document = buildDocument(settingsWith(c.adjust), linkServer(VLESS_TLS), c.routing);
    EXPECT_EQ(dumpJson(document["routing"]), dumpJson(json(c.expected)));
}

SubRouting emptyRouting()
{
    return SubRouting();
}

INSTANTIATE_TEST_SUITE_P(Modes, RoutingModeTest, testing::Values(
    RoutingCase{"SubscriptionWithoutRoutingIsGlobal", proxyOnly, std::nullopt,
        R"({"domainStrategy":"IPIfNonMatch","rules":[)" DNS_IN_RULE "," PRIVATE_RULE "," TORRENT_RULE "]}"},
    RoutingCase{"GlobalIgnoresThePanelRouting",
        [](AppSettings &s) { proxyOnly(s); s.routingMode = RoutingMode::global; }, panelRouting(),
        R"({"domainStrategy":"IPIfNonMatch","rules":[)" DNS_IN_RULE "," PRIVATE_RULE "," TORRENT_RULE "]}"},
    RoutingCase{"RuDirectAfterTheUserRules",
        [](AppSettings &s) {
            proxyOnly(s);
            s.routingMode = RoutingMode::ruDirect;
            s.directRules = {QStringLiteral("example.org")};
            s.torrentDirect = false;
        },
        panelRouting(),
        R"({"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","ip":["77.88.8.8"],"port":"53","outboundTag":"direct"},)" DNS_IN_RULE ","
        R"({"type":"field","domain":["domain:example.org"],"outboundTag":"direct"},)"
        R"({"type":"field","domain":["geosite:private","geosite:category-ru","geosite:ru-available-only-inside","domain:ru","domain:su","domain:xn--p1ai"],"outboundTag":"direct"},)"
        R"({"type":"field","ip":["geoip:private","geoip:ru"],"outboundTag":"direct"}]})"},
    RoutingCase{"SubscriptionWithEverySource",
        [](AppSettings &s) {
            s.blockQuic = true;
            s.blockRules = {QStringLiteral("tracker.example")};
            s.directRules = {QStringLiteral("10.1.0.0/16")};
            s.proxyRules = {QStringLiteral("full:p.example")};
        },
        panelRouting(),
        R"({"domainStrategy":"AsIs","rules":[)" TUN_DNS_RULE R"(,{"type":"field","ip":["9.9.9.9"],"port":"53","outboundTag":"direct"},)" DNS_IN_RULE ","
        R"({"type":"field","network":"udp","port":"443","outboundTag":"block"},)"
        R"({"type":"field","domain":["domain:tracker.example"],"outboundTag":"block"},)"
        R"({"type":"field","ip":["10.1.0.0/16"],"outboundTag":"direct"},)"
        R"({"type":"field","domain":["full:p.example"],"outboundTag":"proxy"},)"
        R"({"type":"field","domain":["domain:ads.example"],"outboundTag":"block"},)"
        R"({"type":"field","ip":["203.0.113.0/24"],"outboundTag":"block"},)"
        R"({"type":"field","domain":["geosite:cn"],"outboundTag":"proxy"},)"
        R"({"type":"field","ip":["geoip:cn"],"outboundTag":"proxy"},)"
        R"({"type":"field","domain":["domain:ru"],"outboundTag":"direct"},)"
        R"({"type":"field","ip":["geoip:ru"],"outboundTag":"direct"},)" TORRENT_RULE "]}"},
    RoutingCase{"SubscriptionWithEmptyListsAddsNoListRules", proxyOnly, emptyRouting(),
        R"({"domainStrategy":"IPIfNonMatch","rules":[{"type":"field","ip":["77.88.8.8"],"port":"53","outboundTag":"direct"},)" DNS_IN_RULE "," TORRENT_RULE "]}"}),
    [](const testing::TestParamInfo<RoutingCase> &info) { return std::string(info.param.name); });

// ---- rule classification ----

struct ClassifyCase {
    const char *name;
    QStringList lines;
    std::string expected;  // the rules the lines give, as a JSON array
};

class RuleClassificationTest : public testing::TestWithParam<ClassifyCase> {};

TEST_P(RuleClassificationTest, LinesBecomeDomainAndIpRules)
{
    const ClassifyCase &c = GetParam();
    const Json document = buildDocument(settingsWith([&](AppSettings &s) {
        proxyOnly(s);
        s.torrentDirect = false;
        s.blockRules = c.lines;
    }), linkServer(VLESS_TLS));
    Json blockRules = Json::array();
    for (const Json &rule : document["routing"]["rules"]) {
        if (rule["outboundTag"] == "block")
            blockRules.push_back(rule);
    }
    EXPECT_EQ(dumpJson(blockRules), dumpJson(json(c.expected)));
}

INSTANTIATE_TEST_SUITE_P(Lines, RuleClassificationTest, testing::Values(
    ClassifyCase{"CommentsAndBlanksGiveNothing", {QString(), QStringLiteral("   "), QStringLiteral("   # note"), QStringLiteral("#x.example")}, "[]"},
    ClassifyCase{"BareDomainGetsThePrefix", {QStringLiteral("  example.com\t")},
        R"([{"type":"field","domain":["domain:example.com"],"outboundTag":"block"}])"},
    ClassifyCase{"PrefixedDomainsStay",
        {QStringLiteral("domain:a.example"), QStringLiteral("full:b.example"), QStringLiteral("regexp:^c\\."), QStringLiteral("keyword:ads")},
        R"([{"type":"field","domain":["domain:a.example","full:b.example","regexp:^c\\.","keyword:ads"],"outboundTag":"block"}])"},
    ClassifyCase{"AddressesAndNetworks",
        {QStringLiteral("1.2.3.4"), QStringLiteral("10.0.0.0/8"), QStringLiteral("2001:db8::/32"), QStringLiteral("::1"), QStringLiteral("dead:beef")},
        R"([{"type":"field","ip":["1.2.3.4","10.0.0.0/8","2001:db8::/32","::1","dead:beef"],"outboundTag":"block"}])"},
    ClassifyCase{"NearAddressesAreDomains",
        {QStringLiteral("1234.1.1.1"), QStringLiteral("1.2.3.4/123"), QStringLiteral("1.2.3"), QStringLiteral("beef"), QStringLiteral("2001:db8::/1234")},
        R"([{"type":"field","domain":["domain:1234.1.1.1","domain:1.2.3.4/123","domain:1.2.3","domain:beef","domain:2001:db8::/1234"],"outboundTag":"block"}])"},
    ClassifyCase{"OnlyKnownGeoCategoriesStay",
        {QStringLiteral("geosite:private"), QStringLiteral("geosite:category-ru"), QStringLiteral("geosite:ru-available-only-inside"),
         QStringLiteral("geosite:cn"), QStringLiteral("geosite:google"), QStringLiteral("geoip:private"), QStringLiteral("geoip:ru"),
         QStringLiteral("geoip:cn"), QStringLiteral("geoip:us"), QStringLiteral("geosite:")},
        R"([{"type":"field","domain":["geosite:private","geosite:category-ru","geosite:ru-available-only-inside","geosite:cn"],"outboundTag":"block"},)"
        R"({"type":"field","ip":["geoip:private","geoip:ru","geoip:cn"],"outboundTag":"block"}])"},
    ClassifyCase{"DomainRuleComesBeforeIpRule", {QStringLiteral("8.8.8.8"), QStringLiteral("b.example")},
        R"([{"type":"field","domain":["domain:b.example"],"outboundTag":"block"},{"type":"field","ip":["8.8.8.8"],"outboundTag":"block"}])"}),
    [](const testing::TestParamInfo<ClassifyCase> &info) { return std::string(info.param.name); });

// ---- DNS ----

struct DnsCase {
    const char *name;
    Adjust adjust;
    std::optional<SubRouting> routing;
    std::string expected;
};

class DnsTest : public testing::TestWithParam<DnsCase> {};

TEST_P(DnsTest, ServersFollowTheEffectiveMode)
{
    const DnsCase &c = GetParam();
    const Json document = buildDocument(settingsWith(c.adjust), linkServer(VLESS_TLS), c.routing);
    EXPECT_EQ(dumpJson(document["dns"]), dumpJson(json(c.expected)));
    // The direct outbound resolves the way the DNS module queries.
    EXPECT_EQ(document["outbounds"][1]["settings"]["domainStrategy"], document["dns"]["queryStrategy"]);
}

SubRouting routingWithBlankDns()
{
    SubRouting routing;
    routing.domesticDnsIp = QString();
    routing.domainStrategy = QString();
    return routing;
}

SubRouting routingWithoutDns()
{
    SubRouting routing = panelRouting();
    routing.domesticDnsIp.reset();
    return routing;
}

#define DOMESTIC(address) R"({"address":")" address R"(","domains":["domain:ru","domain:su","domain:xn--p1ai"],"skipFallback":true})"

INSTANTIATE_TEST_SUITE_P(Modes, DnsTest, testing::Values(
    DnsCase{"SubscriptionWithoutRoutingUsesOnlyRemote", nullptr, std::nullopt,
        R"({"tag":"dns-in","queryStrategy":"UseIPv4","servers":["https://1.1.1.1/dns-query"]})"},
    DnsCase{"GlobalUsesOnlyRemote", [](AppSettings &s) { s.routingMode = RoutingMode::global; s.remoteDns = QStringLiteral("https://dns.example/q"); },
        panelRouting(), R"({"tag":"dns-in","queryStrategy":"UseIPv4","servers":["https://dns.example/q"]})"},
    DnsCase{"RuDirectWithIpv6", [](AppSettings &s) { s.routingMode = RoutingMode::ruDirect; s.ipv6 = true; }, panelRouting(),
        R"({"tag":"dns-in","queryStrategy":"UseIP","servers":[)" DOMESTIC("77.88.8.8") R"(,"https://1.1.1.1/dns-query"]})"},
    DnsCase{"PanelDomesticDns", nullptr, panelRouting(),
        R"({"tag":"dns-in","queryStrategy":"UseIPv4","servers":[)" DOMESTIC("9.9.9.9") R"(,"https://1.1.1.1/dns-query"]})"},
    DnsCase{"PanelWithoutDnsUsesTheSetting", [](AppSettings &s) { s.directDns = QStringLiteral("8.8.4.4"); }, routingWithoutDns(),
        R"({"tag":"dns-in","queryStrategy":"UseIPv4","servers":[)" DOMESTIC("8.8.4.4") R"(,"https://1.1.1.1/dns-query"]})"},
    DnsCase{"BlankPanelDnsUsesTheSetting", nullptr, routingWithBlankDns(),
        R"({"tag":"dns-in","queryStrategy":"UseIPv4","servers":[)" DOMESTIC("77.88.8.8") R"(,"https://1.1.1.1/dns-query"]})"}),
    [](const testing::TestParamInfo<DnsCase> &info) { return std::string(info.param.name); });

TEST(ConfigBuilderTest, BlankPanelValuesFallBackToTheSettings)
{
    const Json routing = buildDocument(settingsWith(proxyOnly), linkServer(VLESS_TLS), routingWithBlankDns())["routing"];
    EXPECT_EQ(routing["domainStrategy"], "IPIfNonMatch");
    EXPECT_EQ(dumpJson(routing["rules"][0]), R"({"type":"field","ip":["77.88.8.8"],"port":"53","outboundTag":"direct"})");
}

// ---- inbounds and TUN ----

struct InboundCase {
    const char *name;
    Adjust adjust;
    Params params;
    std::string expected;
};

class InboundsTest : public testing::TestWithParam<InboundCase> {};

TEST_P(InboundsTest, InboundsFollowTheProxyMode)
{
    const InboundCase &c = GetParam();
    const Json document = buildDocument(settingsWith(c.adjust), linkServer(VLESS_TLS), std::nullopt, c.params);
    EXPECT_EQ(dumpJson(document["inbounds"]), dumpJson(json(c.expected)));
}

#define SNIFF(enabled) R"({"enabled":)" enabled R"(,"destOverride":["http","tls","quic"],"routeOnly":true})"

INSTANTIATE_TEST_SUITE_P(Modes, InboundsTest, testing::Values(
    InboundCase{"ProxyOnlyOnLoopback", proxyOnly, {}, PROXY_INBOUNDS},
    InboundCase{"ProxyOnlyForTheLan",
        [](AppSettings &s) { proxyOnly(s); s.allowLan = true; s.socksPort = 1080; s.httpPort = 8080; s.sniffing = false; }, {},
        R"([{"tag":"socks","port":1080,"listen":"0.0.0.0","protocol":"socks","settings":{"auth":"noauth","udp":true},"sniffing":)" SNIFF("false") R"(},)"
        R"({"tag":"http","port":8080,"listen":"0.0.0.0","protocol":"http","settings":{},"sniffing":)" SNIFF("false") "}]"},
    InboundCase{"ProviderSniffingWins", proxyOnly, {{"sniffing-enable", "0"}},
        R"([{"tag":"socks","port":10808,"listen":"127.0.0.1","protocol":"socks","settings":{"auth":"noauth","udp":true},"sniffing":)" SNIFF("false") R"(},)"
        R"({"tag":"http","port":10809,"listen":"127.0.0.1","protocol":"http","settings":{},"sniffing":)" SNIFF("false") "}]"},
    InboundCase{"EmptyProviderSniffingIsUnset", [](AppSettings &s) { s.sniffing = false; }, {{"sniffing-enable", ""}},
        R"([{"tag":"tun","port":0,"protocol":"tun","settings":{"name":"zevi0","MTU":1500,"gateway":["172.19.0.1/30"],"autoSystemRoutingTable":["0.0.0.0/0"],"autoOutboundsInterface":"auto"},"sniffing":)" SNIFF("false") "}]"},
    InboundCase{"TunWithoutIpv6", nullptr, {}, "[" TUN_INBOUND "]"},
    InboundCase{"TunWithIpv6IgnoresLan",
        [](AppSettings &s) { s.ipv6 = true; s.mtu = 1400; s.allowLan = true; s.sniffing = false; }, {{"sniffing-enable", "TRUE"}},
        R"([{"tag":"tun","port":0,"protocol":"tun","settings":{"name":"zevi0","MTU":1400,"gateway":["172.19.0.1/30"],"autoSystemRoutingTable":["0.0.0.0/0","::/0"],"autoOutboundsInterface":"auto"},"sniffing":)" SNIFF("true") "}]"}),
    [](const testing::TestParamInfo<InboundCase> &info) { return std::string(info.param.name); });

// ---- proxy outbound tuning ----

#define VLESS_PLAIN R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"tcp","security":"none"}})"
#define VLESS_FLOW R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome"}}})"
#define VMESS_KCP_TLS R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"kcp","security":"tls","tlsSettings":{}}})"
#define TROJAN_TLS R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{}}})"
#define HYSTERIA R"({"protocol":"hysteria","settings":{"version":2},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"alpn":["h3"]}}})"
#define WIREGUARD R"({"protocol":"wireguard","settings":{"secretKey":"k","peers":[]}})"
#define XHTTP R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{}}})"
#define FRAGMENT(packets, length, delay) R"([{"type":"fragment","settings":{"packets":")" packets R"(","length":")" length R"(","delay":")" delay R"("}}])"
#define MUX(concurrency) R"({"enabled":true,"concurrency":)" #concurrency R"(,"xudpConcurrency":16,"xudpProxyUDP443":"reject"})"

struct TuningCase {
    const char *name;
    std::string outbound;
    Adjust adjust;
    Params params;
    std::string expected;
};

class ProxyTuningTest : public testing::TestWithParam<TuningCase> {};

TEST_P(ProxyTuningTest, TuningStepsApplyInOrder)
{
    const TuningCase &c = GetParam();
    const Json document = buildDocument(settingsWith(c.adjust), linkServer(c.outbound), std::nullopt, c.params);
    EXPECT_EQ(dumpJson(document["outbounds"][0]), dumpJson(json(c.expected)));
}

void fragmentOn(AppSettings &s)
{
    s.fragment = true;
    s.fragmentLength = QStringLiteral("5-9");
    s.fragmentDelay = QStringLiteral("1-2");
}

void muxOn(AppSettings &s)
{
    s.mux = true;
    s.muxConcurrency = 4;
}

INSTANTIATE_TEST_SUITE_P(Steps, ProxyTuningTest, testing::Values(
    TuningCase{"UntouchedWithoutSwitches", VLESS_TLS, nullptr, {},
        R"({"protocol":"vless","settings":{"vnext":[{"address":"a.example","port":443,"users":[{"id":"u","encryption":"none"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"a.example","fingerprint":"chrome"}},"tag":"proxy"})"},
    TuningCase{"UserFragmentOnTls", TROJAN_TLS, fragmentOn, {},
        R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{},"finalmask":{"tcp":)" FRAGMENT("tlshello", "5-9", "1-2") R"(}},"tag":"proxy"})"},
    TuningCase{"UserFragmentOnReality", VLESS_FLOW, fragmentOn, {},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome"},"finalmask":{"tcp":)" FRAGMENT("tlshello", "5-9", "1-2") R"(}},"tag":"proxy"})"},
    TuningCase{"UserFragmentSkipsPlainStreams", VLESS_PLAIN, fragmentOn, {},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"tcp","security":"none"},"tag":"proxy"})"},
    TuningCase{"UserFragmentSkipsKcp", VMESS_KCP_TLS, fragmentOn, {},
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"kcp","security":"tls","tlsSettings":{}},"tag":"proxy"})"},
    TuningCase{"UserFragmentSkipsHysteria", HYSTERIA, fragmentOn, {},
        R"({"protocol":"hysteria","settings":{"version":2},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"alpn":["h3"]}},"tag":"proxy"})"},
    TuningCase{"UserFragmentKeepsTheLinkTcpMask",
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"tls","finalmask":{"tcp":[{"type":"own"}]}}})", fragmentOn, {},
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"tls","finalmask":{"tcp":[{"type":"own"}]}},"tag":"proxy"})"},
    TuningCase{"UserFragmentJoinsTheLinkUdpMask",
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"tls","finalmask":{"udp":[{"type":"own"}]}}})", fragmentOn, {},
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"tls","finalmask":{"udp":[{"type":"own"}],"tcp":)" FRAGMENT("tlshello", "5-9", "1-2") R"(}},"tag":"proxy"})"},
    TuningCase{"FingerprintOverridesTlsAndReality",
        R"({"protocol":"vless","settings":{},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"fingerprint":"chrome","alpn":["h2"]},"realitySettings":{}}})",
        [](AppSettings &s) { s.fingerprint = QStringLiteral("firefox"); }, {},
        R"({"protocol":"vless","settings":{},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"fingerprint":"firefox","alpn":["h2"]},"realitySettings":{"fingerprint":"firefox"}},"tag":"proxy"})"},
    TuningCase{"FingerprintLeavesHysteria", HYSTERIA, [](AppSettings &s) { s.fingerprint = QStringLiteral("safari"); }, {},
        R"({"protocol":"hysteria","settings":{"version":2},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"alpn":["h3"]}},"tag":"proxy"})"},
    TuningCase{"UserMux", VMESS_KCP_TLS, muxOn, {},
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"kcp","security":"tls","tlsSettings":{}},"tag":"proxy","mux":)" MUX(4) "}"},
    TuningCase{"UserMuxWithoutVnext", TROJAN_TLS, muxOn, {},
        R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{}},"tag":"proxy","mux":)" MUX(4) "}"},
    TuningCase{"UserMuxSkipsFlow", VLESS_FLOW, muxOn, {},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome"}},"tag":"proxy"})"},
    TuningCase{"UserMuxSkipsHysteria", HYSTERIA, muxOn, {},
        R"({"protocol":"hysteria","settings":{"version":2},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"alpn":["h3"]}},"tag":"proxy"})"},
    TuningCase{"UserMuxSkipsWireguard", WIREGUARD, muxOn, {},
        R"({"protocol":"wireguard","settings":{"secretKey":"k","peers":[]},"tag":"proxy"})"},
    TuningCase{"UserMuxSkipsXhttp", XHTTP, muxOn, {},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{}},"tag":"proxy"})"},
    TuningCase{"ProviderFragmentBeatsTheUser", TROJAN_TLS, fragmentOn, {{"fragmentation-enable", "1"}, {"fragmentation-packets", "1-3"}},
        R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{},"finalmask":{"tcp":)" FRAGMENT("1-3", "5-9", "1-2") R"(}},"tag":"proxy"})"},
    TuningCase{"ProviderFragmentReachesKcpWithItsOwnTexts", VMESS_KCP_TLS, nullptr,
        {{"fragmentation-enable", "True"}, {"fragmentation-length", "base64:MTAtMzA="}, {"fragmentation-interval", "5"}},
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"kcp","security":"tls","tlsSettings":{},"finalmask":{"tcp":)" FRAGMENT("tlshello", "10-30", "5") R"(}},"tag":"proxy"})"},
    TuningCase{"ProviderFragmentReplacesTheLinkTcpMask",
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"reality","finalmask":{"tcp":[{"type":"own"}]}}})", nullptr,
        {{"fragmentation-enable", "1"}, {"fragmentation-length", "base64:%%%"}},
        R"({"protocol":"trojan","settings":{"servers":[]},"streamSettings":{"network":"tcp","security":"reality","finalmask":{"tcp":)" FRAGMENT("tlshello", "10-20", "0") R"(}},"tag":"proxy"})"},
    TuningCase{"ProviderFragmentNeedsTls", VLESS_PLAIN, nullptr, {{"fragmentation-enable", "1"}},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"tcp","security":"none"},"tag":"proxy"})"},
    TuningCase{"ProviderSwitchesOff", TROJAN_TLS, nullptr, {{"fragmentation-enable", "yes"}, {"mux-enable", "0"}},
        R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{}},"tag":"proxy"})"},
    TuningCase{"ProviderMuxBeatsTheUser", VMESS_KCP_TLS, muxOn, {{"mux-enable", "1"}, {"mux-tcp-connections", "16"}},
        R"({"protocol":"vmess","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"kcp","security":"tls","tlsSettings":{}},"tag":"proxy","mux":)" MUX(16) "}"},
    TuningCase{"ProviderMuxWithBadCountUsesTheSetting", TROJAN_TLS, nullptr, {{"mux-enable", "true"}, {"mux-tcp-connections", "many"}},
        R"({"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{}},"tag":"proxy","mux":)" MUX(8) "}"},
    TuningCase{"ProviderMuxHasNoProtocolExclusion", WIREGUARD, nullptr, {{"mux-enable", "1"}},
        R"({"protocol":"wireguard","settings":{"secretKey":"k","peers":[]},"tag":"proxy","mux":)" MUX(8) "}"},
    TuningCase{"ProviderMuxSkipsFlow", VLESS_FLOW, muxOn, {{"mux-enable", "1"}},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u","flow":"xtls-rprx-vision"}]}]},"streamSettings":{"network":"tcp","security":"reality","realitySettings":{"fingerprint":"chrome"}},"tag":"proxy"})"},
    TuningCase{"ProviderMuxSkipsXhttp", XHTTP, nullptr, {{"mux-enable", "1"}},
        R"({"protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{}},"tag":"proxy"})"}),
    [](const testing::TestParamInfo<TuningCase> &info) { return std::string(info.param.name); });

// ---- full configurations ----

struct RawCase {
    const char *name;
    ProxyMode mode;
    std::string config;
    std::string expected;
};

class FullConfigurationTest : public testing::TestWithParam<RawCase> {};

// The user's tuning and rule lists, and the provider's switches, never reach a full configuration.
TEST_P(FullConfigurationTest, KeepsItsOwnOutboundsAndRouting)
{
    const RawCase &c = GetParam();
    const AppSettings settings = settingsWith([&](AppSettings &s) {
        s.proxyMode = c.mode;
        fragmentOn(s);
        muxOn(s);
        s.fingerprint = QStringLiteral("firefox");
        s.directRules = {QStringLiteral("example.org")};
    });
    const Json document = buildDocument(settings, fullServer(c.config), std::nullopt,
                                        {{"mux-enable", "1"}, {"fragmentation-enable", "1"}});
    EXPECT_EQ(dumpJson(document), dumpJson(json(c.expected)));
}

#define OWN_PROXY R"({"tag":"proxy","protocol":"vless","settings":{"vnext":[{"users":[{"id":"u"}]}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{}}})"

INSTANTIATE_TEST_SUITE_P(Modes, FullConfigurationTest, testing::Values(
    RawCase{"ProxyOnlyAddsDirectAndBlock", ProxyMode::proxyOnly,
        R"({"log":{"loglevel":"debug"},"dns":{"servers":["8.8.8.8"]},"inbounds":[{"port":1,"protocol":"socks"}],"outbounds":[)" OWN_PROXY R"(],"routing":{"rules":[{"type":"field","ip":["1.1.1.1"],"outboundTag":"proxy"}]}})",
        R"({"log":{"loglevel":"warning"},"dns":{"servers":["8.8.8.8"]},"inbounds":)" PROXY_INBOUNDS R"(,"outbounds":[)" OWN_PROXY
        R"(,{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}],"routing":{"rules":[{"type":"field","ip":["1.1.1.1"],"outboundTag":"proxy"}]},)"
        R"("stats":{},"policy":{"system":{"statsOutboundUplink":true,"statsOutboundDownlink":true}}})"},
    RawCase{"TunKeepsTheOwnDirectAndAddsRouting", ProxyMode::tun,
        R"({"outbounds":[)" OWN_PROXY R"(,{"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}}]})",
        R"({"outbounds":[)" OWN_PROXY R"(,{"tag":"direct","protocol":"freedom","settings":{"domainStrategy":"UseIP"}},{"tag":"block","protocol":"blackhole"},{"tag":"dns-out","protocol":"dns"}],)" BASE_KEYS
        R"(,"inbounds":[)" TUN_INBOUND R"(],"routing":{"rules":[)" TUN_DNS_RULE "]}}"},
    RawCase{"TunPutsItsDnsRuleFirst", ProxyMode::tun,
        R"({"routing":{"domainStrategy":"AsIs","rules":[{"type":"field","port":"0-65535","outboundTag":"proxy"}]},"outbounds":[{"tag":"dns-out","protocol":"dns"},{"tag":"block","protocol":"blackhole"},{"tag":"direct","protocol":"freedom"}]})",
        R"({"routing":{"domainStrategy":"AsIs","rules":[)" TUN_DNS_RULE R"(,{"type":"field","port":"0-65535","outboundTag":"proxy"}]},"outbounds":[{"tag":"dns-out","protocol":"dns"},{"tag":"block","protocol":"blackhole"},{"tag":"direct","protocol":"freedom"}],)" BASE_KEYS
        R"(,"inbounds":[)" TUN_INBOUND "]}"},
    RawCase{"TunGivesRoutingWithoutRulesItsList", ProxyMode::tun,
        R"({"outbounds":[)" OWN_PROXY R"(],"routing":{"domainStrategy":"AsIs"}})",
        R"({"outbounds":[)" OWN_PROXY R"(,{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"},{"tag":"dns-out","protocol":"dns"}],"routing":{"domainStrategy":"AsIs","rules":[)" TUN_DNS_RULE
        "]}," BASE_KEYS R"(,"inbounds":[)" TUN_INBOUND "]}"}),
    [](const testing::TestParamInfo<RawCase> &info) { return std::string(info.param.name); });

TEST(ConfigBuilderTest, FullConfigurationWinsOverTheOutbound)
{
    Server server = linkServer(VLESS_TLS);
    server.fullConfig = json(R"({"outbounds":[{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}]})");
    const Json document = buildDocument(settingsWith(proxyOnly), server);
    EXPECT_EQ(dumpJson(document["outbounds"]), R"([{"tag":"direct","protocol":"freedom"},{"tag":"block","protocol":"blackhole"}])");
    EXPECT_FALSE(document.contains("dns"));
}

// ---- probe configurations ----

TEST(ConfigBuilderTest, ProbeOfALinkHasOnlyTheTunedProxyAndDirect)
{
    const AppSettings settings = settingsWith([](AppSettings &s) {
        s.logLevel = QStringLiteral("debug");
        muxOn(s);
    });
    const QString text = ConfigBuilder(settings, TunTarget::linux).buildForPing(linkServer(TROJAN_TLS));
    EXPECT_EQ(text.toStdString(),
              R"({"log":{"loglevel":"none"},"outbounds":[{"protocol":"trojan","settings":{"servers":[{"password":"p"}]},"streamSettings":{"network":"ws","security":"tls","tlsSettings":{}},"tag":"proxy","mux":)" MUX(4)
              R"(},{"protocol":"freedom","tag":"direct"}]})");
}

TEST(ConfigBuilderTest, ProbeOfAFullConfigurationOnlyDropsItsInbounds)
{
    const Server server = fullServer(
        R"({"log":{"loglevel":"error"},"inbounds":[{"port":1,"protocol":"socks"}],"outbounds":[)" OWN_PROXY R"(],"routing":{"rules":[]}})");
    const QString text = ConfigBuilder(AppSettings(), TunTarget::linux, providerParams({{"mux-enable", "1"}})).buildForPing(server);
    EXPECT_EQ(text.toStdString(), R"({"log":{"loglevel":"error"},"inbounds":[],"outbounds":[)" OWN_PROXY R"(],"routing":{"rules":[]}})");
}

// ---- inputs ----

TEST(ConfigBuilderTest, InputsStayUnchanged)
{
    const AppSettings settings = settingsWith([](AppSettings &s) {
        fragmentOn(s);
        muxOn(s);
        s.fingerprint = QStringLiteral("edge");
    });
    const ConfigBuilder builder(settings, TunTarget::linux, providerParams({{"fragmentation-enable", "1"}, {"mux-enable", "1"}}));
    const Server link = linkServer(TROJAN_TLS);
    const Server full = fullServer(R"({"outbounds":[)" OWN_PROXY R"(],"routing":{"rules":[]}})");
    const Json linkOutbound = link.outbound();
    const Json fullConfig = *full.fullConfig;

    builder.build(link, panelRouting());
    builder.buildForPing(link);
    builder.build(full, std::nullopt);
    builder.buildForPing(full);

    EXPECT_EQ(dumpJson(link.outbound()), dumpJson(linkOutbound));
    EXPECT_EQ(dumpJson(*full.fullConfig), dumpJson(fullConfig));
}

struct ErrorCase {
    const char *name;
    Adjust adjust;
    Params params;
    std::function<Server()> server;
    bool ping;
};

class MalformedInputTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(MalformedInputTest, RaisesABuildError)
{
    const ErrorCase &c = GetParam();
    const ConfigBuilder builder(settingsWith(c.adjust), TunTarget::linux, providerParams(c.params));
    const Server server = c.server();
    if (c.ping)
        EXPECT_THROW(builder.buildForPing(server), ConfigBuildError);
    else
        EXPECT_THROW(builder.build(server, std::nullopt), ConfigBuildError);
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedInputTest, testing::Values(
    ErrorCase{"OutboundsNotAnArray", nullptr, {}, [] { return fullServer(R"({"outbounds":{"tag":"proxy"}})"); }, false},
    ErrorCase{"OutboundsMissing", nullptr, {}, [] { return fullServer(R"({"log":{}})"); }, false},
    ErrorCase{"FullConfigurationNotAnObject", nullptr, {}, [] { return fullServer(R"([1])"); }, false},
    ErrorCase{"TunRulesNotAList", nullptr, {}, [] { return fullServer(R"({"outbounds":[],"routing":{"rules":{}}})"); }, false},
    ErrorCase{"TunRoutingNotAnObject", nullptr, {}, [] { return fullServer(R"({"outbounds":[],"routing":"x"})"); }, false},
    ErrorCase{"ProbeOfOutboundsNotAnArray", nullptr, {}, [] { return fullServer(R"({"outbounds":null})"); }, true},
    ErrorCase{"UserMuxWithoutSettings", muxOn, {}, [] { return linkServer(R"({"protocol":"vmess"})"); }, false},
    ErrorCase{"ProviderMuxWithoutSettings", nullptr, {{"mux-enable", "1"}}, [] { return linkServer(R"({"protocol":"trojan","settings":"x"})"); }, true},
    ErrorCase{"OutboundNotAnObject", nullptr, {}, [] { return Server(); }, false},
    ErrorCase{"StreamSettingsNotAnObject", fragmentOn, {}, [] { return linkServer(R"({"protocol":"trojan","settings":{},"streamSettings":"tls"})"); }, false}),
    [](const testing::TestParamInfo<ErrorCase> &info) { return std::string(info.param.name); });

TEST(ConfigBuilderTest, SettingsAreNeededOnlyToMultiplex)
{
    const Server server = linkServer(R"({"protocol":"wireguard"})");
    EXPECT_NO_THROW(ConfigBuilder(settingsWith(muxOn), TunTarget::linux).build(server, std::nullopt));
    EXPECT_NO_THROW(ConfigBuilder(AppSettings(), TunTarget::linux).buildForPing(server));
}

}  // namespace
}  // namespace zevi
