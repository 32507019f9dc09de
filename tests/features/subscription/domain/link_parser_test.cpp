#include "features/subscription/domain/link_parser.h"

#include <gtest/gtest.h>

#include <QString>

#include <climits>
#include <ostream>
#include <string>

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString &text, std::ostream *os)
{
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace zevi {
namespace {

QString q(const std::string &text)
{
    return QString::fromStdString(text);
}

struct LinkCase {
    std::string name;
    std::string link;
    std::string remark;
    std::string protocol;
    std::string address;
    int port;
    std::string network;
    std::string security;
    std::string outbound;
};

void PrintTo(const LinkCase &c, std::ostream *os)
{
    *os << c.link;
}

class ParseLinkTest : public testing::TestWithParam<LinkCase> {};

TEST_P(ParseLinkTest, BuildsServer)
{
    const LinkCase &c = GetParam();
    const auto server = parseLink(q(c.link));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->source, q(c.link));
    EXPECT_EQ(server->remark, q(c.remark));
    EXPECT_EQ(server->protocol, q(c.protocol));
    EXPECT_EQ(server->address, q(c.address));
    EXPECT_EQ(server->port, c.port);
    EXPECT_EQ(server->network, q(c.network));
    EXPECT_EQ(server->security, q(c.security));
    EXPECT_EQ(dumpJson(server->outbound()), c.outbound);
    EXPECT_FALSE(server->fullConfig.has_value());
    EXPECT_FALSE(server->fixedId.has_value());
}

// Outbound prefixes shared by the vless rows.
std::string vlessOut(const std::string &address, int port, const std::string &user, const std::string &stream)
{
    return R"({"protocol":"vless","settings":{"vnext":[{"address":")" + address + R"(","port":)" + std::to_string(port) +
           R"(,"users":[)" + user + R"(]}]},"streamSettings":)" + stream + "}";
}

const std::string kPlainUser = R"({"id":"id","encryption":"none"})";

INSTANTIATE_TEST_SUITE_P(
    Kinds, ParseLinkTest,
    testing::Values(
        LinkCase{"VlessReality",
                 "vless://11111111-2222-3333-4444-555555555555@de.example.com:443?type=tcp&security=reality&pbk=PUB"
                 "&sid=ab12&spx=%2F&pqv=PQ&fp=&flow=xtls-rprx-vision#%F0%9F%87%A9%F0%9F%87%AA%20Frankfurt",
                 "\U0001F1E9\U0001F1EA Frankfurt", "vless", "de.example.com", 443, "tcp", "reality",
                 vlessOut("de.example.com", 443,
                          R"({"id":"11111111-2222-3333-4444-555555555555","encryption":"none","flow":"xtls-rprx-vision"})",
                          R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"","fingerprint":"chrome","publicKey":"PUB","shortId":"ab12","spiderX":"/","mldsa65Verify":"PQ"}})")},
        LinkCase{"VlessPlainNamedByAddress", "vless://id@1.2.3.4:80", "1.2.3.4", "vless", "1.2.3.4", 80, "tcp", "none",
                 vlessOut("1.2.3.4", 80, kPlainUser, R"({"network":"tcp","security":"none"})")},
        LinkCase{"VlessWsTls",
                 "vless://id@a.b:443?type=WS&security=TLS&encryption=zero&path=%2Fws%3Fed%3D2048&host=cdn.a.b&fp=chrome"
                 "&alpn=h2,http/1.1&pcs=PIN&ech=ECH#X",
                 "X", "vless", "a.b", 443, "ws", "tls",
                 vlessOut("a.b", 443, R"({"id":"id","encryption":"zero"})",
                          R"({"network":"ws","security":"tls","wsSettings":{"path":"/ws?ed=2048","host":"cdn.a.b"},"tlsSettings":{"serverName":"cdn.a.b","fingerprint":"chrome","alpn":["h2","http/1.1"],"pinnedPeerCertSha256":"PIN","echConfigList":"ECH"}})")},
        LinkCase{"VlessGrpc",
                 "vless://id@g.b:443?type=grpc&serviceName=svc&authority=auth.b&mode=multi&security=tls&sni=s.b", "g.b",
                 "vless", "g.b", 443, "grpc", "tls",
                 vlessOut("g.b", 443, kPlainUser,
                          R"({"network":"grpc","security":"tls","grpcSettings":{"serviceName":"svc","authority":"auth.b","multiMode":true},"tlsSettings":{"serverName":"s.b"}})")},
        LinkCase{"VlessGrpcDefaults", "vless://id@g.b:443?type=grpc&mode=gun", "g.b", "vless", "g.b", 443, "grpc", "none",
                 vlessOut("g.b", 443, kPlainUser,
                          R"({"network":"grpc","security":"none","grpcSettings":{"serviceName":""}})")},
        LinkCase{"VlessRawHttpHeader", "vless://id@h.b:80?type=raw&headerType=http&path=%2Fa,%2Fb&host=x.com,y.com",
                 "h.b", "vless", "h.b", 80, "tcp", "none",
                 vlessOut("h.b", 80, kPlainUser,
                          R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/a","/b"],"headers":{"Host":["x.com","y.com"]}}}}})")},
        LinkCase{"VlessTcpHttpHeaderWithoutHost", "vless://id@h.b:80?headerType=http", "h.b", "vless", "h.b", 80, "tcp",
                 "none",
                 vlessOut("h.b", 80, kPlainUser,
                          R"({"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/"]}}}})")},
        LinkCase{"VlessH2BecomesXhttp", "vless://id@h.b:443?type=h2", "h.b", "vless", "h.b", 443, "xhttp", "none",
                 vlessOut("h.b", 443, kPlainUser,
                          R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto"}})")},
        LinkCase{"VlessHttpBecomesXhttp",
                 "vless://id@h.b:443?type=http&path=%2Fx&host=h&mode=packet-up&extra=%7B%22a%22%3A1%7D", "h.b", "vless",
                 "h.b", 443, "xhttp", "none",
                 vlessOut("h.b", 443, kPlainUser,
                          R"({"network":"xhttp","security":"none","xhttpSettings":{"path":"/x","host":"h","mode":"packet-up","extra":{"a":1}}})")},
        LinkCase{"VlessKcp", "vless://id@k.b:4000?type=kcp&headerType=wechat-video&seed=s3", "k.b", "vless", "k.b", 4000,
                 "kcp", "none",
                 vlessOut("k.b", 4000, kPlainUser,
                          R"({"network":"kcp","security":"none","kcpSettings":{"header":{"type":"wechat-video"},"seed":"s3"}})")},
        LinkCase{"VlessKcpBare", "vless://id@k.b:4000?type=kcp", "k.b", "vless", "k.b", 4000, "kcp", "none",
                 vlessOut("k.b", 4000, kPlainUser, R"({"network":"kcp","security":"none","kcpSettings":{}})")},
        LinkCase{"VlessHttpUpgradeWithFinalMask", "vless://id@u.b:80?type=httpupgrade&path=%2Fup&fm=%7B%22tcp%22%3A%5B%5D%7D",
                 "u.b", "vless", "u.b", 80, "httpupgrade", "none",
                 vlessOut("u.b", 80, kPlainUser,
                          R"({"network":"httpupgrade","security":"none","httpupgradeSettings":{"path":"/up"},"finalmask":{"tcp":[]}})")},
        LinkCase{"VlessUnknownNetworkAndSecurityPassThrough", "vless://id@q.b:443?type=QUIC&security=xtls", "q.b", "vless",
                 "q.b", 443, "quic", "xtls", vlessOut("q.b", 443, kPlainUser, R"({"network":"quic","security":"xtls"})")},
        LinkCase{"VmessWsTls",
                 "vmess://"
                 "eyJ2IjogIjIiLCAicHMiOiAiQW1zdGVyZGFtIiwgImFkZCI6ICJubC5leGFtcGxlLmNvbSIsICJwb3J0IjogIjg0NDMiLCAiaWQiOiAiMT"
                 "ExMTExMTEtMjIyMi0zMzMzLTQ0NDQtNTU1NTU1NTU1NTU1IiwgImFpZCI6ICJ4IiwgInNjeSI6ICIiLCAibmV0IjogIndzIiwgInR5cGUi"
                 "OiAibm9uZSIsICJob3N0IjogImNkbi5leGFtcGxlLmNvbSIsICJwYXRoIjogIi9yYXkiLCAidGxzIjogInRscyIsICJzbmkiOiAiIiwgIm"
                 "ZwIjogImZpcmVmb3giLCAiYWxwbiI6ICJoMixodHRwLzEuMSJ9",
                 "Amsterdam", "vmess", "nl.example.com", 8443, "ws", "tls",
                 R"({"protocol":"vmess","settings":{"vnext":[{"address":"nl.example.com","port":8443,"users":[{"id":"11111111-2222-3333-4444-555555555555","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/ray","host":"cdn.example.com"},"tlsSettings":{"serverName":"cdn.example.com","fingerprint":"firefox","alpn":["h2","http/1.1"]}}})"},
        LinkCase{"VmessGrpcNumericPortAndTail",
                 "vmess://"
                 "eyJhZGQiOiAiZy5leGFtcGxlLmNvbSIsICJwb3J0IjogNDQzLCAiaWQiOiAidSIsICJhaWQiOiAyLCAic2N5IjogImFlcy0xMjgtZ2NtIi"
                 "wgIm5ldCI6ICJncnBjIiwgInBhdGgiOiAic3ZjIiwgInRscyI6ICIiLCAidHlwZSI6ICIifQ==#ignored",
                 "g.example.com", "vmess", "g.example.com", 443, "grpc", "none",
                 R"({"protocol":"vmess","settings":{"vnext":[{"address":"g.example.com","port":443,"users":[{"id":"u","alterId":2,"security":"aes-128-gcm"}]}]},"streamSettings":{"network":"grpc","security":"none","grpcSettings":{"serviceName":"svc"}}})"},
        LinkCase{"VmessTcpHttpHeader",
                 "vmess://"
                 "eyJhZGQiOiAidC5leGFtcGxlLmNvbSIsICJwb3J0IjogODAsICJpZCI6ICJ1IiwgIm5ldCI6ICIiLCAidHlwZSI6ICJodHRwIiwgImhvc3"
                 "QiOiAiYS5jb20sYi5jb20iLCAicGF0aCI6ICIveCwveSIsICJwcyI6IG51bGx9",
                 "t.example.com", "vmess", "t.example.com", 80, "tcp", "none",
                 R"({"protocol":"vmess","settings":{"vnext":[{"address":"t.example.com","port":80,"users":[{"id":"u","alterId":0,"security":"auto"}]}]},"streamSettings":{"network":"tcp","security":"none","tcpSettings":{"header":{"type":"http","request":{"path":["/x","/y"],"headers":{"Host":["a.com","b.com"]}}}}}})"},
        LinkCase{"TrojanDefaultsToTls", "trojan://p%40ss@t.b:443#T", "T", "trojan", "t.b", 443, "tcp", "tls",
                 R"({"protocol":"trojan","settings":{"servers":[{"address":"t.b","port":443,"password":"p@ss"}]},"streamSettings":{"network":"tcp","security":"tls","tlsSettings":{"serverName":"t.b"}}})"},
        LinkCase{"TrojanRawAtSplitsAtLast", "trojan://a@b@t.b:443?security=none", "t.b", "trojan", "t.b", 443, "tcp", "none",
                 R"({"protocol":"trojan","settings":{"servers":[{"address":"t.b","port":443,"password":"a@b"}]},"streamSettings":{"network":"tcp","security":"none"}})"},
        LinkCase{"Hy2PortListSalamanderPin",
                 "hy2://pass%21@h.b:443,8443-8450/?obfs=salamander&obfs-password=op&pinSHA256=AB%3ACD&sni=s.b#H", "H",
                 "hysteria", "h.b", 443, "hysteria", "tls",
                 R"({"protocol":"hysteria","settings":{"version":2,"address":"h.b","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"s.b","alpn":["h3"],"pinnedPeerCertSha256":"AB:CD"},"hysteriaSettings":{"version":2,"auth":"pass!"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":"op"}}]}}})"},
        LinkCase{"Hysteria2MaskUdpWinsEmptySniStays",
                 "hysteria2://pw@[2001:db8::2]:8443?sni=&obfs=salamander&fm=%7B%22udp%22%3A%5B%7B%22type%22%3A%22x%22%7D%5D%7D",
                 "2001:db8::2", "hysteria", "2001:db8::2", 8443, "hysteria", "tls",
                 R"({"protocol":"hysteria","settings":{"version":2,"address":"2001:db8::2","port":8443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"","alpn":["h3"]},"hysteriaSettings":{"version":2,"auth":"pw"},"finalmask":{"udp":[{"type":"x"}]}}})"},
        LinkCase{"Hysteria2NullUdpInMaskIsFilled",
                 "hysteria2://pw@h.b:443?obfs=salamander&fm=%7B%22udp%22%3Anull%2C%22tcp%22%3A%5B%5D%7D", "h.b", "hysteria",
                 "h.b", 443, "hysteria", "tls",
                 R"({"protocol":"hysteria","settings":{"version":2,"address":"h.b","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"h.b","alpn":["h3"]},"hysteriaSettings":{"version":2,"auth":"pw"},"finalmask":{"udp":[{"type":"salamander","settings":{"password":""}}],"tcp":[]}}})"},
        // The scheme's own port, also for a bracketed address; a named port still wins.
        LinkCase{"Hy2WithoutPortTakes443", "hy2://pw@h.b/?sni=s.b#H", "H", "hysteria", "h.b", 443, "hysteria", "tls",
                 R"({"protocol":"hysteria","settings":{"version":2,"address":"h.b","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"s.b","alpn":["h3"]},"hysteriaSettings":{"version":2,"auth":"pw"}}})"},
        LinkCase{"Hysteria2BracketedWithoutPortTakes443", "hysteria2://pw@[2001:db8::3]", "2001:db8::3", "hysteria",
                 "2001:db8::3", 443, "hysteria", "tls",
                 R"({"protocol":"hysteria","settings":{"version":2,"address":"2001:db8::3","port":443},"streamSettings":{"network":"hysteria","security":"tls","tlsSettings":{"serverName":"2001:db8::3","alpn":["h3"]},"hysteriaSettings":{"version":2,"auth":"pw"}}})"},
        // A form-encoded "extra" ("+" for spaces) is read; a "+" inside valid JSON stays.
        LinkCase{"VlessXhttpExtraFormEncoded",
                 "vless://id@x.b:443?type=xhttp&extra=%7B%22xPaddingBytes%22%3A%22100-1000%22%2C+%22noSSEHeader%22%3A+true%7D",
                 "x.b", "vless", "x.b", 443, "xhttp", "none",
                 R"({"protocol":"vless","settings":{"vnext":[{"address":"x.b","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto","extra":{"xPaddingBytes":"100-1000","noSSEHeader":true}}}})"},
        LinkCase{"VlessXhttpExtraKeepsPlusInValidJson", "vless://id@x.b:443?type=xhttp&extra=%7B%22k%22%3A%22a+b%22%7D",
                 "x.b", "vless", "x.b", 443, "xhttp", "none",
                 R"({"protocol":"vless","settings":{"vnext":[{"address":"x.b","port":443,"users":[{"id":"id","encryption":"none"}]}]},"streamSettings":{"network":"xhttp","security":"none","xhttpSettings":{"path":"/","mode":"auto","extra":{"k":"a+b"}}}})"},
        LinkCase{"WireguardFull",
                 "wireguard://a+b%3D@[2001:db8::1]:51820?address=10.0.0.2/32,fd00::2/128&publickey=PUB&presharedkey=PSK"
                 "&mtu=1280&reserved=1,%202,a#WG",
                 "WG", "wireguard", "2001:db8::1", 51820, "udp", "none",
                 R"({"protocol":"wireguard","settings":{"secretKey":"a+b=","address":["10.0.0.2/32","fd00::2/128"],"peers":[{"endpoint":"[2001:db8::1]:51820","publicKey":"PUB","preSharedKey":"PSK"}],"mtu":1280,"reserved":[1,2,0]}})"},
        LinkCase{"WireguardDefaults", "wg://k@1.2.3.4:51820?publicKey=P2&mtu=abc", "1.2.3.4", "wireguard", "1.2.3.4", 51820,
                 "udp", "none",
                 R"({"protocol":"wireguard","settings":{"secretKey":"k","address":["172.16.0.2/32"],"peers":[{"endpoint":"1.2.3.4:51820","publicKey":"P2"}],"mtu":null}})"},
        LinkCase{"SocksBase64User", "socks://dXNlcjpwYTpzcw==@s.b:1080#S", "S", "socks", "s.b", 1080, "tcp", "none",
                 R"({"protocol":"socks","settings":{"servers":[{"address":"s.b","port":1080,"users":[{"user":"user","pass":"pa:ss"}]}]},"streamSettings":{"network":"tcp","security":"none"}})"},
        LinkCase{"Socks5WithoutUser", "socks5://s.b:1080", "s.b", "socks", "s.b", 1080, "tcp", "none",
                 R"({"protocol":"socks","settings":{"servers":[{"address":"s.b","port":1080}]},"streamSettings":{"network":"tcp","security":"none"}})"},
        LinkCase{"SocksEmptyUserNameHasNoUsers", "socks://:pw@s.b:1080", "s.b", "socks", "s.b", 1080, "tcp", "none",
                 R"({"protocol":"socks","settings":{"servers":[{"address":"s.b","port":1080}]},"streamSettings":{"network":"tcp","security":"none"}})"}),
    [](const testing::TestParamInfo<LinkCase> &info) { return info.param.name; });

TEST(ParseLink, TrimsTextAndReadsSchemeInCapitals)
{
    const auto server = parseLink(QStringLiteral(u"\uFEFF \t VLESS://id@a.b:443#N \n\u00A0"));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->source, QStringLiteral("VLESS://id@a.b:443#N"));
    EXPECT_EQ(server->protocol, QStringLiteral("vless"));
    EXPECT_EQ(server->remark, QStringLiteral("N"));
}

TEST(ParseLink, ShadowsocksFormsGiveTheSameServer)
{
    const char *expected =
        R"({"protocol":"shadowsocks","settings":{"servers":[{"address":"1.2.3.4","port":8388,"method":"aes-256-gcm","password":"secret"}]},"streamSettings":{"network":"tcp","security":"none"}})";
    for (const char *link : {
             "ss://YWVzLTI1Ni1nY206c2VjcmV0@1.2.3.4:8388/?plugin=obfs-local%3Bobfs%3Dhttp#My%20SS",
             "ss://aes-256-gcm%3Asecret@1.2.3.4:8388#My%20SS",
             "ss://aes-256-gcm:secret@1.2.3.4:8388?plugin=x#My%20SS",
             "ss://YWVzLTI1Ni1nY206c2VjcmV0QDEuMi4zLjQ6ODM4OA==#My%20SS",
             "SS://YWVzLTI1Ni1nY206c2VjcmV0QDEuMi4zLjQ6ODM4OA#My%20SS",
         }) {
        SCOPED_TRACE(link);
        const auto server = parseLink(QString::fromUtf8(link));
        ASSERT_TRUE(server.has_value());
        EXPECT_EQ(server->remark, QStringLiteral("My SS"));
        EXPECT_EQ(server->protocol, QStringLiteral("shadowsocks"));
        EXPECT_EQ(server->address, QStringLiteral("1.2.3.4"));
        EXPECT_EQ(server->port, 8388);
        EXPECT_EQ(server->network, QStringLiteral("tcp"));
        EXPECT_EQ(server->security, QStringLiteral("none"));
        EXPECT_EQ(dumpJson(server->outbound()), expected);
    }
}

TEST(ParseLink, ShadowsocksPasswordKeepsColonsAndHostMayBeBracketed)
{
    const auto server = parseLink(QStringLiteral("ss://chacha20-ietf-poly1305:a:b%40c@[::1]:8388"));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->address, QStringLiteral("::1"));
    EXPECT_EQ(server->remark, QStringLiteral("::1"));
    EXPECT_EQ(dumpJson(server->outbound()["settings"]),
              R"({"servers":[{"address":"::1","port":8388,"method":"chacha20-ietf-poly1305","password":"a:b@c"}]})");
}

TEST(ParseLink, FragmentWithBadEscapeStaysRaw)
{
    const auto server = parseLink(QStringLiteral("trojan://pw@t.b:443#50%zz%20off"));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->remark, QStringLiteral("50%zz%20off"));

    // Escaped bytes that are not UTF-8 stay raw as well; raw U+FFFD passes through.
    const auto bad = parseLink(QString::fromUtf8("trojan://pw@t.b:443#%FF\xff"));
    ASSERT_TRUE(bad.has_value());
    EXPECT_EQ(bad->remark, QStringLiteral(u"%FF\uFFFD"));
}

// Which TLS server name a link gets: sni, else peer, else host, else the address.
struct ServerNameCase {
    std::string query;
    std::string serverName;
};

class TlsServerNameTest : public testing::TestWithParam<ServerNameCase> {};

TEST_P(TlsServerNameTest, FallsBackInOrder)
{
    const auto server = parseLink(q("trojan://pw@t.b:443?" + GetParam().query));
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->outbound()["streamSettings"]["tlsSettings"]["serverName"], GetParam().serverName);
}

INSTANTIATE_TEST_SUITE_P(Trojan, TlsServerNameTest,
                         testing::Values(ServerNameCase{"sni=s.b&peer=p.b&host=h.b", "s.b"},
                                         ServerNameCase{"peer=p.b&host=h.b", "p.b"},
                                         ServerNameCase{"host=h.b", "h.b"}, ServerNameCase{"", "t.b"},
                                         // A present but empty sni hides peer.
                                         ServerNameCase{"sni=&peer=p.b", "t.b"},
                                         ServerNameCase{"sni=a.b&sni=second.b", "second.b"}));

class RejectedLinkTest : public testing::TestWithParam<std::string> {};

TEST_P(RejectedLinkTest, GivesNoServer)
{
    EXPECT_FALSE(parseLink(q(GetParam())).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RejectedLinkTest,
    testing::Values("", "   ", "vless", "http://a.b:80", "vless:/id@a.b:1", "://id@a.b:1", "vle-ss://id@a.b:1",
                    "vless://id@a.b", "vless://id@a.b:abc", "vless://id@a.b:", "vless://id@a.b:+", "vless://id@[::1]443",
                    "vless://id@[::1:443", "vless://id@a.b:99999999999", "vless://id@[::1]:443,444",
                    "vless://id@a.b:\u0664\u0664\u0663", "vless://id/x@a.b:443",
                    "vless://id@a.b:443?type=xhttp&extra=%7Bbad", "vless://id@a.b:443?fm=%7B",
                    "hy2://p@h.b:443?fm=%5B1%5D", "hy2://p@h.b:443?fm=nope",
                    // the default port is the scheme's own: an empty port is still no port
                    "hy2://p@h.b:", "hy2://p@[::1]x", "trojan://p@t.b", "vless://id@x.b:443?type=xhttp&extra=%7B+bad",
                    // vmess: not base64, not an object, bad or missing port
                    "vmess://!!!", "vmess://WzEsMl0=", "vmess://eyJhZGQiOiAiYSIsICJwb3J0IjogIjQ0eDMifQ==",
                    "vmess://eyJhZGQiOiAiYSJ9", "vmess://",
                    // ss: user part without ":" after decoding, bad base64, no host, "/" cutting the base64
                    "ss://bm90YmFzZTY0@h.b:1", "ss://!!!", "ss://YWVzLTI1Ni1nY206c2VjcmV0", "ss://YWVz/LTI1@h.b:1",
                    "socks://!!@h.b:1"));

TEST(ParseLink, PortIsAnyIntegerThatFitsInInt)
{
    // No range check is made on ports, only on the integer itself.
    const auto high = parseLink(QStringLiteral("vless://id@a.b:70000"));
    ASSERT_TRUE(high.has_value());
    EXPECT_EQ(high->port, 70000);
    const auto negative = parseLink(QStringLiteral("vless://id@[::1]:-1"));
    ASSERT_TRUE(negative.has_value());
    EXPECT_EQ(negative->port, -1);
    // vmess JSON from a base64 of {"add":"a","port":70000,"id":"u"}
    const auto vmess = parseLink(QStringLiteral("vmess://eyJhZGQiOiJhIiwicG9ydCI6NzAwMDAsImlkIjoidSJ9"));
    ASSERT_TRUE(vmess.has_value());
    EXPECT_EQ(vmess->port, 70000);
}

// --- the tolerant URL splitter

struct UrlCase {
    std::string link;
    std::string credential;
    std::string host;
    int port;
    std::string fragment;
    std::string query;  // name=value;name=value in stored order
};

void PrintTo(const UrlCase &c, std::ostream *os)
{
    *os << c.link;
}

class UrlParseTest : public testing::TestWithParam<UrlCase> {};

TEST_P(UrlParseTest, SplitsFromOutsideIn)
{
    const UrlCase &c = GetParam();
    const auto url = link_detail::Url::parse(q(c.link));
    EXPECT_EQ(url.credential, q(c.credential));
    EXPECT_EQ(url.host, q(c.host));
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.fragment, q(c.fragment));
    QStringList items;
    for (const auto &[name, value] : url.query.items())
        items << name + u'=' + value;
    EXPECT_EQ(items.join(u';'), q(c.query));
}

INSTANTIATE_TEST_SUITE_P(
    Links, UrlParseTest,
    testing::Values(UrlCase{"x://us%65r@host:1/path?x=%2F1#fr%20ag", "user", "host", 1, "fr ag", "x=/1"},
                    UrlCase{"x://a@b@c:5", "a@b", "c", 5, "", ""},
                    UrlCase{"x://h:5?=v&novalue&a=1&a=2&b=%zz&c=x=y&d=", "", "h", 5, "", "a=2;b=%zz;c=x=y;d="},
                    UrlCase{"x://h:5#f?a=1", "", "h", 5, "f?a=1", ""},
                    UrlCase{"x://h:5?q=1/2", "", "h", 5, "", "q=1/2"},
                    UrlCase{"x://[2001:db8::1]:443?a=1", "", "2001:db8::1", 443, "", "a=1"},
                    UrlCase{"x://u@[::1]:-2147483648", "u", "::1", INT_MIN, "", ""},
                    UrlCase{"x://h:2147483647", "", "h", INT_MAX, "", ""},
                    UrlCase{"x://h:443-8443", "", "h", 443, "", ""}, UrlCase{"x://h:443,8443-9000", "", "h", 443, "", ""},
                    UrlCase{"x://::ffff:1.2.3.4:80", "", "::ffff:1.2.3.4", 80, "", ""},
                    UrlCase{"x://@:0", "", "", 0, "", ""}, UrlCase{"h:7", "", "h", 7, "", ""}));

TEST(UrlParse, RaisesOnMissingOrBadPort)
{
    for (const char *link : {"x://h", "x://h:", "x://h:4x", "x://h:2147483648", "x://[::1]", "x://[::1]:", "x://[::1:5",
                             "x://[::1]5", "x://[::1]:1,2", "x://u/p@h:5", "x://h:-1"}) {
        SCOPED_TRACE(link);
        EXPECT_THROW(link_detail::Url::parse(QString::fromUtf8(link)), FormatError);
    }
}

TEST(UrlParse, HugeInputsStayLinear)
{
    // A million "@" and a 300,000-item query must not take quadratic time.
    const QString ats = QStringLiteral("x://") + QString(1'000'000, u'@') + QStringLiteral("h:1");
    EXPECT_EQ(link_detail::Url::parse(ats).credential.size(), 999'999);

    QString many = QStringLiteral("x://h:1?");
    for (int i = 0; i < 100'000; ++i)
        many += QStringLiteral("k%1=v%1&").arg(i);
    many += QStringLiteral("k7=last");
    const auto url = link_detail::Url::parse(many);
    EXPECT_EQ(url.query.items().size(), 100'000);
    EXPECT_EQ(url.query.value(QStringLiteral("k99999")), QStringLiteral("v99999"));
    EXPECT_EQ(url.query.value(QStringLiteral("k7")), QStringLiteral("last"));

    const QString fragment = QStringLiteral("vless://id@a.b:443#") + QStringLiteral("%41").repeated(300'000);
    const auto server = parseLink(fragment);
    ASSERT_TRUE(server.has_value());
    EXPECT_EQ(server->remark, QString(300'000, u'A'));
}

TEST(ParseLink, DeeplyNestedJsonIsRefused)
{
    const QString deep = QString(100'000, u'[') + QString(100'000, u']');
    EXPECT_FALSE(parseLink(QStringLiteral("vless://id@a.b:443?fm=") + deep).has_value());
    EXPECT_FALSE(parseLink(QStringLiteral("vless://id@a.b:443?type=xhttp&extra=") + deep).has_value());
    const QString body = QStringLiteral("{\"add\":\"a\",\"port\":1,\"x\":") + deep + u'}';
    EXPECT_FALSE(parseLink(QStringLiteral("vmess://") + QString::fromLatin1(body.toUtf8().toBase64())).has_value());
}

// --- query, percent- and base64-decoding

TEST(Query, LaterDuplicateReplacesInPlace)
{
    // Past 16 names the lookup switches to an index; both paths must agree.
    for (int extra : {0, 40}) {
        SCOPED_TRACE(extra);
        link_detail::Query query;
        query.set(QStringLiteral("a"), QStringLiteral("1"));
        query.set(QStringLiteral("b"), QStringLiteral("2"));
        for (int i = 0; i < extra; ++i)
            query.set(QStringLiteral("n%1").arg(i), QString::number(i));
        query.set(QStringLiteral("a"), QStringLiteral("3"));
        query.set(QStringLiteral("c"), QString());

        EXPECT_EQ(query.items().size(), 3 + extra);
        EXPECT_EQ(query.items().front().first, QStringLiteral("a"));
        EXPECT_EQ(query.value(QStringLiteral("a")), QStringLiteral("3"));
        EXPECT_TRUE(query.contains(QStringLiteral("c")));
        EXPECT_EQ(query.value(QStringLiteral("c"), QStringLiteral("d")), QString());
        EXPECT_FALSE(query.contains(QStringLiteral("A")));
        EXPECT_EQ(query.value(QStringLiteral("zz"), QStringLiteral("d")), QStringLiteral("d"));

        query.remove(QStringLiteral("a"));
        query.remove(QStringLiteral("missing"));
        EXPECT_FALSE(query.contains(QStringLiteral("a")));
        EXPECT_EQ(query.items().size(), 2 + extra);
        EXPECT_EQ(query.value(QStringLiteral("b")), QStringLiteral("2"));
        EXPECT_EQ(query.value(QStringLiteral("c"), QStringLiteral("d")), QString());
        if (extra > 0) {
            EXPECT_EQ(query.value(QStringLiteral("n39")), QStringLiteral("39"));
        }
        query.set(QStringLiteral("a"), QStringLiteral("4"));
        EXPECT_EQ(query.items().back(), std::make_pair(QStringLiteral("a"), QStringLiteral("4")));
        EXPECT_EQ(query.value(QStringLiteral("a")), QStringLiteral("4"));
    }
}

TEST(Dec, NeverFails)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("a%20b"), QStringLiteral("a b")},
        {QStringLiteral("a+b"), QStringLiteral("a+b")},
        {QStringLiteral("%D0%9C%D0%BE%D1%81%D0%BA%D0%B2%D0%B0"), QStringLiteral(u"Москва")},
        {QStringLiteral("%zz"), QStringLiteral("%zz")},
        {QStringLiteral("100%"), QStringLiteral("100%")},
        {QStringLiteral("%4"), QStringLiteral("%4")},
        {QStringLiteral("%E2%82"), QStringLiteral("%E2%82")},
        {QStringLiteral("%C0%80"), QStringLiteral("%C0%80")},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(link_detail::dec(input), expected) << input.toStdString();
}

TEST(DecodeBase64Loose, AcceptsEitherAlphabetBlanksAndMissingFill)
{
    const std::pair<QString, QString> cases[] = {
        {QStringLiteral("aGVsbG8="), QStringLiteral("hello")},
        {QStringLiteral("aGVsbG8"), QStringLiteral("hello")},
        {QStringLiteral(u" aGVs\nbG8\t= \u3000"), QStringLiteral("hello")},
        {QStringLiteral("aGVs=bG8"), QStringLiteral("hello")},
        {QStringLiteral("Pz8_"), QStringLiteral("???")},
        {QStringLiteral("Pz8/"), QStringLiteral("???")},
        {QStringLiteral("0JzQuA"), QStringLiteral(u"Ми")},
        {QStringLiteral("-_8"), QStringLiteral(u"\uFFFD\uFFFD")},
        {QString(), QString()},
    };
    for (const auto &[input, expected] : cases)
        EXPECT_EQ(decodeBase64Loose(input), expected) << input.toStdString();
}

TEST(DecodeBase64Loose, RaisesOnBadLengthOrCharacter)
{
    for (const char *input : {"a", "aGVsb", "aGV$bG8=", "aGVsbG8%3D", "aGVs.bG8"}) {
        SCOPED_TRACE(input);
        EXPECT_THROW(decodeBase64Loose(QString::fromUtf8(input)), FormatError);
    }
}

// --- stream settings built from a parameter map, as vmess does

TEST(Stream, ReadsOnlyWhatIsPresent)
{
    link_detail::Query query;
    query.set(QStringLiteral("security"), QStringLiteral("tls"));
    query.set(QStringLiteral("type"), QStringLiteral("tcp"));
    query.set(QStringLiteral("headerType"), QStringLiteral("none"));
    EXPECT_EQ(dumpJson(link_detail::stream(query, QStringLiteral("addr"))),
              R"({"network":"tcp","security":"tls","tlsSettings":{"serverName":"addr"}})");
    EXPECT_EQ(dumpJson(link_detail::stream({}, QStringLiteral("addr"), QStringLiteral("reality"))),
              R"({"network":"tcp","security":"reality","realitySettings":{"serverName":"","fingerprint":"chrome","publicKey":"","shortId":""}})");
}

}  // namespace
}  // namespace zevi
