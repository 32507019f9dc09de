#include "features/subscription/domain/sub_parser.h"

#include "features/subscription/domain/clash_parser.h"
#include "features/subscription/domain/link_parser.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <string>
#include <vector>

namespace zevi {
namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

// protocol|address|port|network|security|remark: the fields every importer relies on.
std::string summary(const Server &server)
{
    return QStringList{server.protocol, server.address, QString::number(server.port), server.network,
                       server.security, server.remark}
        .join(QLatin1Char('|'))
        .toStdString();
}

std::vector<std::string> summaries(const std::vector<Server> &servers)
{
    std::vector<std::string> out;
    for (const Server &server : servers)
        out.push_back(summary(server));
    return out;
}

std::vector<std::string> sources(const std::vector<Server> &servers)
{
    std::vector<std::string> out;
    for (const Server &server : servers)
        out.push_back(server.source.toStdString());
    return out;
}

QString base64(const QString &text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

Json vmessBody(const Server &server)
{
    EXPECT_TRUE(server.source.startsWith(QLatin1String("vmess://")));
    return parseJson(decodeBase64Loose(server.source.mid(8))).value_or(Json());
}

const char kLinks[] = "vless://11111111-2222-3333-4444-555555555555@a.example:443?security=tls&type=ws#A\n"
                      "# a comment line\n"
                      "\n"
                      "trojan://secret@b.example:8443#B\n"
                      "unknown://x@c.example:1#C\n"
                      "ss://YWVzLTEyOC1nY206cGFzcw@c.example:8388#C";

const char kCoreConfig[] = R"({"remarks":"My server","outbounds":[
    {"protocol":"freedom","tag":"direct"},
    {"protocol":"vless","tag":"proxy","settings":{"vnext":[{"address":"v.example","port":443,
      "users":[{"id":"u"}]}]},"streamSettings":{"network":"ws","security":"tls"}}]})";

// ---- Detection of the body's kind ----

struct BodyCase {
    const char *label;
    std::string body;
    std::vector<std::string> expected;
};

class BodyKinds : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyKinds, GivesServersInOrder)
{
    EXPECT_EQ(summaries(parseSubscriptionBody(QString::fromStdString(GetParam().body))), GetParam().expected);
}

const std::vector<std::string> kLinkServers = {
    "vless|a.example|443|ws|tls|A",
    "trojan|b.example|8443|tcp|tls|B",
    "shadowsocks|c.example|8388|tcp|none|C",
};

std::string crlfWithBom()
{
    std::string body = "\xEF\xBB\xBF  ";
    for (char c : std::string(kLinks)) {
        if (c == '\n')
            body += "\r\n";
        else
            body += c;
    }
    return body + "\r\n\r\n";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyKinds,
    testing::Values(
        BodyCase{"Empty", " \n\t ", {}},
        BodyCase{"LinkList", kLinks, kLinkServers},
        BodyCase{"BomAndCrlf", crlfWithBom(), kLinkServers},
        BodyCase{"Base64LinkList", base64(u8(kLinks)).toStdString(), kLinkServers},
        BodyCase{"Base64UrlSafeWrapped",
                 base64(u8(kLinks)).replace('+', '-').replace('/', '_').remove('=').insert(20, "\n ").toStdString(),
                 kLinkServers},
        BodyCase{"Base64OfConfigArray",
                 base64(u8("  [") + u8(kCoreConfig) + u8(",7,") + u8(kCoreConfig) + u8("]")).toStdString(),
                 {"vless|v.example|443|ws|tls|My server", "vless|v.example|443|ws|tls|My server"}},
        BodyCase{"Base64OfBrokenJson", base64(u8("{not json")).toStdString(), {}},
        BodyCase{"NotBase64", "just some words, nothing else", {}},
        BodyCase{"BrokenJsonThenLinks", "{oops\nvless://u@d.example:1#D", {"vless|d.example|1|tcp|none|D"}},
        BodyCase{"BrokenJsonNoLinks", "[1, 2", {}},
        BodyCase{"JsonArrayWithoutObjects", "[1, \"vless://u@d.example:1#D\"]", {}},
        BodyCase{"JsonObjectOfOtherKind", "{\"hello\": \"vless://u@d.example:1#D\"}", {}},
        BodyCase{"CoreConfig", kCoreConfig, {"vless|v.example|443|ws|tls|My server"}},
        BodyCase{"ClashWithoutUsableProxiesFallsThrough",
                 "proxies:\n  - {name: x, type: snell, server: s, port: 1}\nnote: |\n  vless://u@e.example:2#E\n",
                 {"vless|e.example|2|tcp|none|E"}},
        BodyCase{"BrokenYamlFallsThrough", "proxies:\n  - {name: x}\nvless://u@e.example:2#E",
                 {"vless|e.example|2|tcp|none|E"}},
        BodyCase{"ClashNotAtLineStart", "  proxies: []\nvless://u@e.example:2#E", {"vless|e.example|2|tcp|none|E"}},
        BodyCase{"Base64OfClashIsNotClash",
                 base64(u8("proxies:\n  - {name: n, type: ss, server: s, port: 1, cipher: c, password: p}\n"))
                     .toStdString(),
                 {}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(SubscriptionBody, BomAndCrlfKeepTheSameSources)
{
    EXPECT_EQ(sources(parseSubscriptionBody(QString::fromStdString(crlfWithBom()))),
              sources(parseSubscriptionBody(u8(kLinks))));
}

TEST(SubscriptionBody, HostileInputGivesNothing)
{
    const std::string deepJson(100000, '[');
    std::string deepYaml = "proxies:\n";
    for (int i = 0; i < 20000; ++i)
        deepYaml += "- ";
    deepYaml += "x\n";
    const std::vector<std::string> bodies = {
        deepJson,
        "{" + std::string(100000, '{') + " vless://u@h:1",
        deepYaml,
        "proxies: [unclosed\n  - {",
        "\xFF\xFE\xFD invalid utf-8 \xC3",
        base64(QString::fromLatin1("\xFF\xFE not utf-8")).toStdString(),
    };
    for (const std::string &body : bodies)
        EXPECT_TRUE(parseSubscriptionBody(QString::fromUtf8(body.data(), qsizetype(body.size()))).empty())
            << body.substr(0, 40);
}

TEST(SubscriptionBody, DeeplyNestedJsonBeforeLinksFallsThrough)
{
    const QString body = QString(300, QLatin1Char('[')) + u8("\nvless://u@h.example:1#H");
    EXPECT_EQ(summaries(parseSubscriptionBody(body)), std::vector<std::string>{"vless|h.example|1|tcp|none|H"});
}

// ---- Core configurations ----

struct CoreCase {
    const char *label;
    const char *config;
    std::vector<std::string> expected;
};

class CoreConfigs : public testing::TestWithParam<CoreCase> {};

TEST_P(CoreConfigs, ChooseTheProxyOutbound)
{
    EXPECT_EQ(summaries(parseSubscriptionBody(u8(GetParam().config))), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoreConfigs,
    testing::Values(
        CoreCase{"NamedAfterRemarks", kCoreConfig, {"vless|v.example|443|ws|tls|My server"}},
        CoreCase{"NamedAfterTag",
                 R"({"outbounds":[{"protocol":"trojan","tag":"exit","settings":{"servers":[{"address":"t.example","port":"8443"}]}}]})",
                 {"trojan|t.example|8443|tcp|none|exit"}},
        CoreCase{"NamedAfterAddress",
                 R"({"remarks":null,"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"n.example","port":1}]}}]})",
                 {"vless|n.example|1|tcp|none|n.example"}},
        CoreCase{"DefaultName", R"({"outbounds":[{"protocol":"vless"}]})", {"vless||0|tcp|none|Сервер"}},
        CoreCase{"OnlyServiceOutbounds",
                 R"({"outbounds":[{"protocol":"freedom","tag":"proxy"},{"protocol":"blackhole"}]})", {}},
        CoreCase{"ProxyTagWins",
                 R"({"outbounds":[{"protocol":"socks","tag":"a","settings":{"servers":[{"address":"s1","port":1}]}},
                     7, {"protocol":"dns","tag":"proxy"},
                     {"protocol":"vmess","tag":"proxy","settings":{"vnext":[{"address":"s2","port":2}]}}]})",
                 {"vmess|s2|2|tcp|none|proxy"}},
        CoreCase{"HysteriaKeepsAddressInSettings",
                 R"({"outbounds":[{"protocol":"hysteria","settings":{"version":2,"address":"hy.example","port":443},
                     "streamSettings":{"network":"hysteria","security":"tls"}}]})",
                 {"hysteria|hy.example|443|hysteria|tls|hy.example"}},
        CoreCase{"EmptyVnextUsesServers",
                 R"({"outbounds":[{"protocol":"x","settings":{"vnext":[],"servers":[{"address":"e","port":"bad"}]}}]})",
                 {"x|e|0|tcp|none|e"}},
        CoreCase{"PortOutsideIntIsUnreadable",
                 R"({"outbounds":[{"protocol":"x","settings":{"address":"e","port":99999999999}}]})",
                 {"x|e|0|tcp|none|e"}},
        CoreCase{"NoOutbounds", R"({"remarks":"r"})", {}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(CoreConfig, KeepsConfigAndOutboundWithoutTag)
{
    const std::vector<Server> servers = parseSubscriptionBody(u8(kCoreConfig));
    ASSERT_EQ(servers.size(), 1u);
    const Json config = *parseJson(u8(kCoreConfig));
    EXPECT_EQ(servers[0].source, u8(kCoreConfig));
    ASSERT_TRUE(servers[0].fullConfig.has_value());
    EXPECT_EQ(*servers[0].fullConfig, config);
    Json expectedOutbound = config["outbounds"][1];
    expectedOutbound.erase("tag");
    EXPECT_EQ(servers[0].outbound(), expectedOutbound);
}

TEST(CoreConfig, ArrayElementsKeepTheirOwnCompactSource)
{
    const QString body = u8("[ {\"outbounds\": [ {\"protocol\": \"vless\", \"tag\": \"one\"} ]},\n"
                            "  {\"outbounds\": [ {\"protocol\": \"trojan\", \"tag\": \"two\"} ]} ]");
    EXPECT_EQ(sources(parseSubscriptionBody(body)),
              (std::vector<std::string>{R"({"outbounds":[{"protocol":"vless","tag":"one"}]})",
                                        R"({"outbounds":[{"protocol":"trojan","tag":"two"}]})"}));
}

class MalformedCoreConfig : public testing::TestWithParam<const char *> {};

TEST_P(MalformedCoreConfig, RaisesFromTheBodyButNotFromTheStore)
{
    EXPECT_THROW(parseSubscriptionBody(u8(GetParam())), MalformedDocumentError);
    EXPECT_THROW(parseSubscriptionBody(u8("[") + u8(GetParam()) + u8("]")), MalformedDocumentError);
    EXPECT_EQ(serverFromSource(u8(GetParam())), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedCoreConfig,
                         testing::Values(R"({"outbounds":{"protocol":"vless"}})",
                                         R"({"outbounds":[{"protocol":"vless","settings":[]}]})",
                                         R"({"outbounds":[{"protocol":"vless","streamSettings":"tcp"}]})",
                                         R"({"outbounds":[{"protocol":"vless","settings":{"vnext":{}}}]})",
                                         R"({"outbounds":[{"protocol":"vless","settings":{"servers":1}}]})",
                                         R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[1]}}]})",
                                         R"({"outbounds":[{"protocol":"vless","settings":{"servers":["a"]}}]})"));

// ---- Clash ----

const char kClash[] = R"(mixed-port: 7890
proxies:
  - name: "🇩🇪 Frankfurt"
    type: vless
    server: de.example.com
    port: 443
    uuid: 11111111-2222-3333-4444-555555555555
    network: tcp
    tls: true
    servername: www.example.com
    client-fingerprint: chrome
    flow: xtls-rprx-vision
    reality-opts:
      public-key: PUBKEY
      short-id: ab12
  - name: SS one
    type: ss
    server: 1.2.3.4
    port: 8388
    cipher: aes-256-gcm
    password: "p@ss:w rd"
  - name: socks
    type: socks5
    server: 5.6.7.8
    port: 1080
  - name: snell
    type: snell
    server: 5.6.7.9
    port: 1080
  - just a string
proxy-groups: []
)";

TEST(Clash, BuildsLinksForKnownTypesOnly)
{
    const std::vector<Server> servers = parseSubscriptionBody(u8(kClash));
    EXPECT_EQ(sources(servers),
              (std::vector<std::string>{
                  "vless://11111111-2222-3333-4444-555555555555@de.example.com:443?type=tcp&security=reality"
                  "&sni=www.example.com&fp=chrome&pbk=PUBKEY&sid=ab12&flow=xtls-rprx-vision"
                  "#%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt",
                  "ss://aes-256-gcm%3Ap%40ss%3Aw%20rd@1.2.3.4:8388#SS%20one", "socks://5.6.7.8:1080#socks"}));
    ASSERT_EQ(servers.size(), 3u);
    EXPECT_EQ(servers[0].remark, u8("🇩🇪 Frankfurt"));
    EXPECT_EQ(servers[0].security, u8("reality"));
    const Json &ss = servers[1].outbound()["settings"]["servers"][0];
    EXPECT_EQ(ss["method"], "aes-256-gcm");
    EXPECT_EQ(ss["password"], "p@ss:w rd");
}

struct ClashCase {
    const char *label;
    const char *proxy;  // one flow mapping
    const char *summary;
};

class ClashProxies : public testing::TestWithParam<ClashCase> {};

TEST_P(ClashProxies, MapToServers)
{
    const std::vector<Server> servers
        = parseSubscriptionBody(u8("proxies:\n  - ") + u8(GetParam().proxy) + u8("\n"));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_EQ(summary(servers[0]), GetParam().summary);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClashProxies,
    testing::Values(
        ClashCase{"TrojanAlwaysTls", "{name: T, type: trojan, server: t.example, port: 443, password: pw}",
                  "trojan|t.example|443|tcp|tls|T"},
        ClashCase{"TrojanReality",
                  "{name: T, type: trojan, server: t.example, port: 443, password: pw, reality-opts: {public-key: k}}",
                  "trojan|t.example|443|tcp|reality|T"},
        ClashCase{"VlessQuotedTrueIsNotTls", "{name: V, type: vless, server: v, port: 1, uuid: u, tls: 'true'}",
                  "vless|v|1|tcp|none|V"},
        ClashCase{"Ipv6Bracketed", "{name: six, type: vless, server: '2001:db8::1', port: 443, uuid: u}",
                  "vless|2001:db8::1|443|tcp|none|six"},
        ClashCase{"WebSocket",
                  "{name: W, type: vless, server: w, port: 80, uuid: u, network: ws, ws-opts: {path: /p, headers: {Host: "
                  "cdn.example}}}",
                  "vless|w|80|ws|none|W"},
        ClashCase{"Grpc",
                  "{name: G, type: vless, server: g, port: 443, uuid: u, network: grpc, tls: true, grpc-opts: "
                  "{grpc-service-name: svc}}",
                  "vless|g|443|grpc|tls|G"},
        ClashCase{"NullOptionsAreAbsent", "{name: N, type: vless, server: n, port: 2, uuid: u, ws-opts: ~, alpn: null}",
                  "vless|n|2|tcp|none|N"},
        ClashCase{"Hysteria2", "{name: H, type: hysteria2, server: h, port: 443, password: pw}",
                  "hysteria|h|443|hysteria|tls|H"},
        ClashCase{"VmessTlsNamedAfterName",
                  "{name: M, type: vmess, server: m.example, port: 443, uuid: id, tls: true}",
                  "vmess|m.example|443|tcp|tls|M"},
        ClashCase{"Socks5WithUser", "{name: S, type: socks5, server: s.example, port: 1080, username: u, password: 'p:w'}",
                  "socks|s.example|1080|tcp|none|S"},
        ClashCase{"PortListKeptAsFound", "{name: P, type: hysteria2, server: p, port: '443,8443-8450', password: x}",
                  "hysteria|p|443|hysteria|tls|P"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(Clash, QueryCarriesOptionsEncoded)
{
    const std::vector<Server> servers = parseSubscriptionBody(
        u8("proxies:\n"
           "  - {name: W, type: vless, server: '2001:db8::1', port: 80, uuid: u, network: ws, tls: true, sni: s.example,\n"
           "     alpn: [h2, http/1.1], ws-opts: {path: '/a b?c', headers: {Host: cdn.example}}}\n"
           "  - {name: H, type: hysteria2, server: h, port: 443, password: 'p w', servername: ignored,\n"
           "     sni: h.sni, obfs: salamander, obfs-password: op}\n"));
    EXPECT_EQ(sources(servers),
              (std::vector<std::string>{
                  "vless://u@[2001:db8::1]:80?type=ws&security=tls&sni=s.example&alpn=h2%2Chttp%2F1.1"
                  "&path=%2Fa%20b%3Fc&host=cdn.example#W",
                  "hysteria2://p%20w@h:443?sni=h.sni&obfs=salamander&obfs-password=op#H"}));
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[0].outbound()["streamSettings"]["wsSettings"]["path"], "/a b?c");
    EXPECT_EQ(servers[0].outbound()["streamSettings"]["wsSettings"]["host"], "cdn.example");
}

TEST(Clash, VmessBodyKeepsPortAsFound)
{
    const std::vector<Server> servers = parseSubscriptionBody(
        u8("proxies:\n"
           "  - {name: 'М 1', type: vmess, server: m.example, port: 443, uuid: id, alterId: 2, cipher: aes-128-gcm,\n"
           "     network: ws, tls: true, servername: s.example, ws-opts: {path: /ws}}\n"
           "  - {name: Q, type: vmess, server: q.example, port: '8443', uuid: id}\n"));
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(vmessBody(servers[0]),
              parseJson(std::string_view(R"({"ps":"М 1","add":"m.example","port":443,"id":"id","aid":2,)"
                                         R"("scy":"aes-128-gcm","net":"ws","tls":"tls","sni":"s.example",)"
                                         R"("host":null,"path":"/ws","fp":null})")));
    EXPECT_EQ(summary(servers[0]), "vmess|m.example|443|ws|tls|М 1");
    const Json quoted = vmessBody(servers[1]);
    EXPECT_EQ(quoted["port"], "8443");
    EXPECT_EQ(quoted["aid"], 0);
    EXPECT_EQ(quoted["scy"], "auto");
    EXPECT_EQ(quoted["tls"], "");
    EXPECT_EQ(servers[1].port, 8443);
}

class MalformedClashProxy : public testing::TestWithParam<const char *> {};

TEST_P(MalformedClashProxy, RaisesFromEitherReader)
{
    const QString body = u8("proxies:\n  - {name: ok, type: vless, server: a, port: 1, uuid: u}\n  - {name: bad, "
                            "type: vless, server: b, port: 2, uuid: u, ")
        + u8(GetParam()) + u8("}\n");
    EXPECT_THROW(parseSubscriptionBody(body), MalformedDocumentError);
    EXPECT_THROW(clash_parser_detail::fromYamlCppClash(body), MalformedDocumentError);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedClashProxy,
                         testing::Values("ws-opts: /path", "grpc-opts: [a]", "reality-opts: yes",
                                         "ws-opts: {headers: cdn.example}", "alpn: h2"));

// The fast reader must read what it accepts exactly as yaml-cpp does.
class ClashReaders : public testing::TestWithParam<const char *> {};

TEST_P(ClashReaders, AgreeOnPlainDocuments)
{
    const QString body = u8(GetParam());
    const auto fast = clash_parser_detail::fromPlainClash(body);
    ASSERT_TRUE(fast.has_value());
    const std::vector<Server> full = clash_parser_detail::fromYamlCppClash(body);
    EXPECT_FALSE(full.empty());
    EXPECT_EQ(sources(*fast), sources(full));
    EXPECT_EQ(summaries(*fast), summaries(full));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClashReaders,
    testing::Values(
        kClash,
        "proxies:\n"
        "- {name: \"A, b \\u00e9\\\"\", type: vless, server: a.example, port: 443, uuid: u, tls: true,"
        " alpn: [h2, 'http/1.1'], ws-opts: {path: \"/p\\\\q\", headers: {Host: h}}, network: ws}\n"
        "- {name: 'it''s #1', type: trojan, server: \"2001:db8::1\", port: 8443, password: \"p\\\"w\"}\n"
        "- {name: e, type: ss, server: s, port: 1, cipher: c, password: p, plugin: ~, empty: {}, list: []}\n",
        "# provider file\r\n"
        "port: 7890\r\n"
        "\r\n"
        "proxies:   # the servers\r\n"
        "  -\r\n"
        "    name:   spaced name   # trailing comment\r\n"
        "    \"type\": vmess\r\n"
        "    server: vm.example\r\n"
        "    port: 443\r\n"
        "    uuid: id\r\n"
        "    alterId: 0\r\n"
        "    cipher:\r\n"
        "    tls: True\r\n"
        "    servername: null\r\n"
        "    sni: s.example\r\n"
        "    alpn:\r\n"
        "    - h2\r\n"
        "    - http/1.1\r\n"
        "    ws-opts: ~\r\n"
        "  - name: h#2\r\n"
        "    type: hysteria2\r\n"
        "    server: h.example\r\n"
        "    port: '443'\r\n"
        "    password: pass word\r\n"
        "    obfs: salamander\r\n"
        "    obfs-password: \"o p\"\r\n"
        "proxy-groups:\r\n"
        "  - name: auto\r\n"
        "    proxies: [h#2]\r\n"
        "rules:\r\n"
        "- DOMAIN-SUFFIX,example.com,DIRECT\r\n"
        "- MATCH,auto\r\n"));

TEST(Clash, ReadersAgreeOnEdgesOfThePlainSubset)
{
    const std::vector<const char *> bodies = {
        "proxies:\n  - {name: a?b, type: vless, server: s, port: 1, uuid: u}\n",
        "proxies:\n  - {name: a, type: vless, server: s, port: ?1, uuid: u}\n",
        "proxies:\n  - name: ?a\n    type: vless\n    server: s\n    port: 1\n    uuid: u\n",
        "proxies:\n  - name: a\n    type: hysteria2\n    server: s\n    port: 1\n    obfs: ~\r",
        "proxies:\n  - {name: a, type: vless, server: s, port: 1, uuid: u,}\n",
        "proxies:\n  - {name: a, type: vless, server: s, port: 1, uuid: u}  # note\n",
        "proxies:\n  - {name: a, type: vless, server: s, port: 1, uuid: u} x\n",
        "proxies:\n- name: a\n  type: vless\n server: s\n  port: 1\n  uuid: u\n",
    };
    for (const char *body : bodies) {
        const auto fast = clash_parser_detail::fromPlainClash(u8(body));
        if (fast) {
            EXPECT_EQ(sources(*fast), sources(clash_parser_detail::fromYamlCppClash(u8(body)))) << body;
        }
    }
}

TEST(Clash, FancierYamlIsLeftToYamlCpp)
{
    const std::vector<const char *> bodies = {
        "base: &b {type: vless, server: a, port: 1, uuid: u}\nproxies:\n  - {name: x, type: vless, server: a, port: 1, "
        "uuid: u, ws-opts: *b}\n",
        "proxies:\n  - name: |\n      multi\n    type: vless\n    server: a\n    port: 1\n    uuid: u\n",
        "proxies:\n  - {name: x, type: vless,\n     server: a, port: 1, uuid: u}\n",
        "proxies:\n  - {name: x, type: vless, server: 2001:db8::1, port: 1, uuid: u}\n",
        "---\nproxies:\n  - {name: x, type: vless, server: a, port: 1, uuid: u}\n",
        "proxies:\n  - {name: !!str 5, type: vless, server: a, port: 1, uuid: u}\n",
        "proxies:\n  - name: a long\n      name\n    type: vless\n    server: a\n    port: 1\n    uuid: u\n",
    };
    for (const char *body : bodies) {
        EXPECT_FALSE(clash_parser_detail::fromPlainClash(u8(body)).has_value()) << body;
        EXPECT_EQ(parseSubscriptionBody(u8(body)).size(), 1u) << body;
    }
}

TEST(Clash, DocumentsOfAnotherShapeGiveNothing)
{
    const std::vector<const char *> bodies = {
        "proxies: {name: x}",
        "proxies:\n",
        "proxies: 5\n",
        "- proxies: []\n",
        "proxies:\n  - [vless]\n  - 7\n",
        "proxies:\n  - {name: x\n",
    };
    for (const char *body : bodies)
        EXPECT_TRUE(parseSubscriptionBody(u8(body)).empty()) << body;
}

TEST(Clash, AliasedNamesAreWrittenWithinBounds)
{
    // Each level doubles the tree; written out in full it would be astronomically large.
    std::string yaml = "l0: &l0 [lol, lol]\n";
    for (int i = 1; i <= 40; ++i)
        yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [*l" + std::to_string(i - 1) + ", *l"
            + std::to_string(i - 1) + "]\n";
    yaml += "proxies:\n"
            "  - {name: *l40, type: vless, server: a.example, port: 1, uuid: u, alpn: [*l40, *l40, *l40]}\n";
    const std::vector<Server> servers = parseSubscriptionBody(QString::fromStdString(yaml));
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_TRUE(servers[0].remark.startsWith(QLatin1String("[[[[")));
    EXPECT_LE(servers[0].remark.size(), 64 * 1024);
    EXPECT_LE(servers[0].source.size(), 2 * 3 * 64 * 1024);
}

TEST(Clash, SelfReferringAliasesAreWrittenWithinBounds)
{
    const std::vector<Server> servers = parseSubscriptionBody(
        u8("proxies:\n  - &m {name: *m, type: vless, server: a, port: 1, uuid: u, alpn: &l [*l, *l]}\n  - *m\n"));
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_TRUE(servers[0].remark.startsWith(QLatin1String("{name: {name: ")));
    EXPECT_LE(servers[0].source.size(), 4 * 3 * 64 * 1024);
}

// ---- sing-box ----

const char kSingBox[] = R"({"log":{},"outbounds":[
  {"type":"direct","tag":"direct"},
  {"type":"vless","tag":"NL 1","server":"nl.example.com","server_port":443,"uuid":"u-1","flow":"xtls-rprx-vision",
   "tls":{"enabled":true,"server_name":"sni.example.com","utls":{"enabled":true,"fingerprint":"firefox"},
          "reality":{"enabled":true,"public_key":"PK","short_id":"01"},"alpn":["h2","http/1.1"]}},
  {"type":"trojan","tag":"tr","server":"2001:db8::1","server_port":8443,"password":"pa ss"},
  {"type":"shadowsocks","tag":"ss","server":"9.9.9.9","server_port":"8388","method":"chacha20-ietf-poly1305",
   "password":"x"},
  {"type":"hysteria2","tag":"hy","server":"hy.example.com","server_port":443,"password":"hp",
   "tls":{"enabled":true,"server_name":"hy.sni"},"obfs":{"type":"salamander","password":"op"}},
  {"type":"vmess","tag":"vm","server":"vm.example.com","server_port":443,"uuid":"vu",
   "tls":{"enabled":true},
   "transport":{"type":"ws","path":"/ws","headers":{"Host":"cdn.example.com"}}},
  {"type":"vless","tag":"xh","server":"x.example.com","server_port":443,"uuid":"u2","tls":null,
   "transport":{"type":"http","host":["h1.example.com","h2.example.com"],"path":"/p"}},
  "not an outbound",
  {"type":"block","tag":"block"},{"type":"dns","tag":"dns"},{"type":"selector","tag":"sel","outbounds":["NL 1"]}
]})";

TEST(SingBox, BuildsLinksForProxyOutbounds)
{
    const std::vector<Server> servers = parseSubscriptionBody(u8(kSingBox));
    EXPECT_EQ(summaries(servers), (std::vector<std::string>{
                                      "vless|nl.example.com|443|tcp|reality|NL 1",
                                      "trojan|2001:db8::1|8443|tcp|none|tr",
                                      "shadowsocks|9.9.9.9|8388|tcp|none|ss",
                                      "hysteria|hy.example.com|443|hysteria|tls|hy",
                                      "vmess|vm.example.com|443|ws|tls|vm",
                                      "vless|x.example.com|443|xhttp|none|xh",
                                  }));
    ASSERT_EQ(servers.size(), 6u);
    const std::vector<std::string> built = sources(servers);
    EXPECT_EQ(built[0], "vless://u-1@nl.example.com:443?type=tcp&security=reality&sni=sni.example.com&fp=firefox"
                        "&pbk=PK&sid=01&alpn=h2%2Chttp%2F1.1&flow=xtls-rprx-vision#NL%201");
    EXPECT_EQ(built[1], "trojan://pa%20ss@[2001:db8::1]:8443?type=tcp&security=none#tr");
    EXPECT_EQ(built[2], "ss://chacha20-ietf-poly1305%3Ax@9.9.9.9:8388#ss");
    EXPECT_EQ(built[3], "hysteria2://hp@hy.example.com:443?sni=hy.sni&obfs=salamander&obfs-password=op#hy");
    EXPECT_EQ(vmessBody(servers[4]),
              parseJson(std::string_view(R"({"ps":"vm","add":"vm.example.com","port":443,"id":"vu","aid":0,)"
                                         R"("scy":"auto","net":"ws","tls":"tls","sni":null,)"
                                         R"("host":"cdn.example.com","path":"/ws","fp":null})")));
    EXPECT_EQ(servers[0].outbound()["streamSettings"]["realitySettings"]["publicKey"], "PK");
    // A list of host names: the link carries the first.
    EXPECT_EQ(servers[5].outbound()["streamSettings"]["xhttpSettings"]["host"], "h1.example.com");
}

class MalformedSingBox : public testing::TestWithParam<const char *> {};

TEST_P(MalformedSingBox, Raises)
{
    const QString body = u8(R"({"outbounds":[{"type":"direct"},{"type":"vless","server":"a","server_port":1,)")
        + u8(GetParam()) + u8("}]}");
    EXPECT_THROW(parseSubscriptionBody(body), MalformedDocumentError);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedSingBox,
                         testing::Values(R"("tls":"yes")", R"("tls":{"reality":[]})", R"("tls":{"utls":1})",
                                         R"("transport":"ws")", R"("obfs":"salamander")", R"("tls":{"alpn":"h2"})",
                                         R"("tls":{"server_name":1})", R"("tls":{"utls":{"fingerprint":true}})",
                                         R"("tls":{"reality":{"public_key":{}}})",
                                         R"("tls":{"reality":{"short_id":1}})", R"("transport":{"path":["/"]})",
                                         R"("transport":{"service_name":2})", R"("flow":false)",
                                         R"("transport":{"type":7})"));

// ---- Rebuilding stored servers ----

TEST(ServerFromSource, StoredLinkMatchesParseLink)
{
    const QString link = u8("vless://u@a.example:443?security=tls&type=ws#A");
    const std::optional<Server> stored = serverFromSource(link);
    const std::optional<Server> parsed = parseLink(link);
    ASSERT_TRUE(stored && parsed);
    EXPECT_EQ(summary(*stored), summary(*parsed));
    EXPECT_EQ(stored->outbound(), parsed->outbound());
    EXPECT_EQ(stored->source, link);
    EXPECT_EQ(serverFromSource(u8("not a link")), std::nullopt);
}

TEST(ServerFromSource, StoredConfigMatchesImport)
{
    const std::vector<Server> imported = parseSubscriptionBody(u8("[") + u8(kCoreConfig) + u8("]"));
    ASSERT_EQ(imported.size(), 1u);
    const std::optional<Server> stored = serverFromSource(imported[0].source);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(summary(*stored), summary(imported[0]));
    EXPECT_EQ(stored->source, imported[0].source);
    EXPECT_EQ(stored->outbound(), imported[0].outbound());
    EXPECT_EQ(stored->fullConfig, imported[0].fullConfig);
}

TEST(ServerFromSource, UnreadableConfigGivesNothing)
{
    for (const char *text : {"{", "{\"outbounds\":[]}", "{\"outbounds\":[{\"protocol\":\"freedom\"}]}"})
        EXPECT_EQ(serverFromSource(u8(text)), std::nullopt) << text;
    EXPECT_EQ(serverFromSource(QString(100000, QLatin1Char('{'))), std::nullopt);
}

}  // namespace
}  // namespace zevi
