#include "features/subscription/domain/relaxed_json.h"

#include "features/subscription/domain/clash_parser.h"
#include "features/subscription/domain/sub_parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zevi {
namespace {

QString u8(const char *text)
{
    return QString::fromUtf8(text);
}

std::vector<std::string> sources(const std::vector<Server> &servers)
{
    std::vector<std::string> out;
    for (const Server &server : servers)
        out.push_back(server.source.toStdString());
    return out;
}

struct StripCase {
    const char *label;
    const char *text;
    const char *stripped;
};

class StripComments : public testing::TestWithParam<StripCase> {};

TEST_P(StripComments, LeavesOnlyJson)
{
    EXPECT_EQ(stripJsonComments(u8(GetParam().text)).toStdString(), GetParam().stripped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripComments,
    testing::Values(
        StripCase{"ValidJsonUnchanged", "{\"a\": [1, 2], \"b\": \"x\"}\n", "{\"a\": [1, 2], \"b\": \"x\"}\n"},
        StripCase{"LineComment", "{\"a\": 1 // one\n}", "{\"a\": 1 \n}"},
        StripCase{"LineCommentAtEnd", "[1] // done", "[1] "},
        StripCase{"BlockCommentLeavesABlank", "[1/* a\n b */,2]", "[1 ,2]"},
        StripCase{"UnclosedBlockCommentEndsTheText", "[1] /* open", "[1]  "},
        StripCase{"MarkersInsideStringsStay", "{\"u\": \"https://x/*y*/\"}", "{\"u\": \"https://x/*y*/\"}"},
        StripCase{"EscapedQuoteKeepsTheString", "[\"a\\\"//b\"] // c", "[\"a\\\"//b\"] "},
        StripCase{"TrailingCommas", "{\"a\": [1, 2, ], \"b\": {\"c\": 3,\n},\n}", "{\"a\": [1, 2 ], \"b\": {\"c\": 3\n}\n}"},
        StripCase{"TrailingCommaBeforeAComment", "[1, /* last */ ]", "[1   ]"},
        StripCase{"CommaInStringIsNoTrailingComma", "[\"a,\"]", "[\"a,\"]"},
        StripCase{"UnterminatedStringIsKept", "[\"a // b", "[\"a // b"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(RelaxedJson, CommentedCoreConfigReadsLikeTheCleanOne)
{
    const char clean[] = R"({"remarks":"R","outbounds":[{"tag":"proxy","protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"p"}]}},{"protocol":"freedom"}]})";
    const QString commented = u8("// exported by hand\n{\"remarks\": \"R\", /* the proxy */ \"outbounds\": [\n"
                                 "  {\"tag\": \"proxy\", \"protocol\": \"trojan\", \"settings\": {\"servers\": [\n"
                                 "    {\"address\": \"t.example\", \"port\": 443, \"password\": \"p\",},]}},\n"
                                 "  {\"protocol\": \"freedom\"}, // direct\n],}\n");
    const std::vector<Server> servers = parseSubscriptionBody(commented);
    ASSERT_EQ(servers.size(), 1u);
    const std::vector<Server> expected = parseSubscriptionBody(u8(clean));
    EXPECT_EQ(servers[0].id(), expected[0].id());
    EXPECT_EQ(servers[0].outbound(), expected[0].outbound());
    // The stored source is the clean document, so a restart reads it back.
    EXPECT_EQ(servers[0].source.toStdString(), clean);
    EXPECT_EQ(serverFromSource(servers[0].source)->outbound(), servers[0].outbound());
}

TEST(RelaxedJson, CommentedArraysAndSingBoxAreReadToo)
{
    const QString array = u8("[ // two configurations\n {\"outbounds\": [{\"protocol\": \"vless\", \"tag\": \"a\"},]},\n"
                             " {\"outbounds\": [{\"protocol\": \"vmess\", \"tag\": \"b\"}]},\n]");
    EXPECT_EQ(sources(parseSubscriptionBody(array)),
              (std::vector<std::string>{R"({"outbounds":[{"protocol":"vless","tag":"a"}]})",
                                        R"({"outbounds":[{"protocol":"vmess","tag":"b"}]})"}));
    const QString singBox = u8("{\"outbounds\": [ /* sing-box */ {\"type\": \"trojan\", \"tag\": \"t\", "
                               "\"server\": \"t.example\", \"server_port\": 443, \"password\": \"p\",},],}");
    EXPECT_EQ(sources(parseSubscriptionBody(singBox)),
              (std::vector<std::string>{"trojan://p@t.example:443?type=tcp&security=none#t"}));
}

// The strict readings keep what they found before: a link inside a block comment still counts as a
// line of a link list.
TEST(RelaxedJson, WhatReadBeforeReadsTheSame)
{
    const QString body = u8("{ /*\nvless://u@d.example:1#D\n*/ \"outbounds\": [{\"protocol\": \"trojan\", \"tag\": \"t\"}]}");
    EXPECT_EQ(sources(parseSubscriptionBody(body)), std::vector<std::string>{"vless://u@d.example:1#D"});
}

TEST(ClashJson, GivesTheSameServersAsTheYamlDocument)
{
    const char yaml[] = "proxies:\n"
                        "  - {name: V, type: vless, server: v.example, port: 443, uuid: u, tls: true, network: ws, "
                        "ws-opts: {path: /p, headers: {Host: h.example}}, alpn: [h2, http/1.1]}\n"
                        "  - {name: S, type: ss, server: '2001:db8::1', port: 8388, cipher: aes-128-gcm, password: pw}\n"
                        "  - {name: M, type: vmess, server: m.example, port: 443, uuid: id, alterId: 0}\n"
                        "  - {name: K, type: socks5, server: k.example, port: 1080, username: u, password: p}\n";
    const char json[] = R"({"proxies": [
        {"name": "V", "type": "vless", "server": "v.example", "port": 443, "uuid": "u", "tls": true, "network": "ws",
         "ws-opts": {"path": "/p", "headers": {"Host": "h.example"}}, "alpn": ["h2", "http/1.1"]},
        {"name": "S", "type": "ss", "server": "2001:db8::1", "port": 8388, "cipher": "aes-128-gcm", "password": "pw"},
        {"name": "M", "type": "vmess", "server": "m.example", "port": 443, "uuid": "id", "alterId": 0},
        {"name": "K", "type": "socks5", "server": "k.example", "port": 1080, "username": "u", "password": "p"}],
      "proxy-groups": [{"name": "g", "type": "select", "proxies": ["V"]}]})";
    const std::vector<Server> fromYaml = parseSubscriptionBody(u8(yaml));
    ASSERT_EQ(fromYaml.size(), 4u);
    EXPECT_EQ(sources(parseSubscriptionBody(u8(json))), sources(fromYaml));
}

TEST(ClashJson, JsonTypesReadAsQuotedYamlWould)
{
    // A quoted "true" is no flag, in YAML and in JSON alike; a quoted port is written as found.
    const QString body = u8(R"({"proxies": [{"name": "Q", "type": "vless", "server": "q.example", "port": "8443",
                                             "uuid": "u", "tls": "true"}, 7, null]})");
    EXPECT_EQ(sources(parseSubscriptionBody(body)),
              std::vector<std::string>{"vless://u@q.example:8443?type=tcp&security=none#Q"});
}

TEST(ClashJson, OnlyObjectsWithAProxiesList)
{
    for (const char *text : {R"({"proxies": {"name": "x"}})", R"({"proxies": [], "outbounds": []})", R"([{"proxies": []}])",
                             R"({"proxies": []})"}) {
        const std::optional<Json> document = parseJson(std::string_view(text));
        ASSERT_TRUE(document) << text;
        EXPECT_TRUE(fromClashJson(*document).empty()) << text;
    }
    EXPECT_TRUE(isClashJson(*parseJson(std::string_view(R"({"proxies": []})"))));
    EXPECT_FALSE(isClashJson(*parseJson(std::string_view(R"({"proxies": [], "outbounds": []})"))));
}

TEST(ClashJson, MalformedProxyRaisesLikeTheYamlDocument)
{
    EXPECT_THROW(parseSubscriptionBody(u8(R"({"proxies": [{"name": "W", "type": "vless", "server": "w", "port": 1,
                                                           "ws-opts": "bad"}]})")),
                 MalformedDocumentError);
}

}  // namespace
}  // namespace zevi
