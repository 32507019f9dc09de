#include "features/subscription/domain/link_parser.h"
#include "features/subscription/domain/server.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace zevi {
namespace {

Server serverOf(const QString &remark, const QString &protocol = QStringLiteral("vless"),
                const QString &network = QStringLiteral("ws"), const QString &security = QStringLiteral("tls"))
{
    Server server;
    server.source = QStringLiteral("vless://uuid@a.b:443?type=ws#X");
    server.remark = remark;
    server.protocol = protocol;
    server.address = QStringLiteral("a.b");
    server.port = 443;
    server.network = network;
    server.security = security;
    server.setOutbound(Json{{"protocol", toStd(protocol)}});
    return server;
}

struct StripCase {
    const char *label;
    QString input;
    QString expected;
};

class StripEmoji : public testing::TestWithParam<StripCase> {};

TEST_P(StripEmoji, RemovesPictographsAndTidiesBlanks)
{
    EXPECT_EQ(stripEmoji(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StripEmoji,
    testing::Values(
        StripCase{"Flag", QStringLiteral("🇩🇪 Frankfurt"), QStringLiteral("Frankfurt")},
        StripCase{"JoinedFamilyAndSkinTone", QStringLiteral("a👨‍👩‍👧b 👍🏽"), QStringLiteral("ab")},
        StripCase{"KeycapKeepsDigit", QStringLiteral("1️⃣ Fast"), QStringLiteral("1 Fast")},
        StripCase{"TagSequence", QStringLiteral("\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F Scot"),
                  QStringLiteral("Scot")},
        StripCase{"ArrowsStarsDingbats", QStringLiteral("→ a ⭐ b ✅ c ①"), QStringLiteral("a b c")},
        StripCase{"LettersAndSignsKept", QStringLiteral("© Ёж №1 ♀"), QStringLiteral("© Ёж №1")},
        StripCase{"BlankRunsCollapsed", QStringLiteral("\t a \n\u00A0 b  "), QStringLiteral("a b")},
        StripCase{"GuillemetLosesBlank", QStringLiteral("« 🔥 Привет »"), QStringLiteral("«Привет »")},
        StripCase{"OnlyEmoji", QStringLiteral("🚀🔥"), QString()},
        StripCase{"LoneSurrogateDoesNotBreak", QString(QChar(0xD83D)) + QStringLiteral(" ok"),
                  QStringLiteral("\uFFFD ok")}),
    [](const auto &info) { return std::string(info.param.label); });

// A server with neither a name nor an address still has something to show and tap.
TEST(ServerName, WithoutNameOrAddressIsServer)
{
    for (const QString &remark : {QString(), QStringLiteral("🚀"), QStringLiteral("  ")}) {
        Server server = serverOf(remark);
        server.address.clear();
        EXPECT_EQ(server.name(), QStringLiteral("Сервер")) << remark.toStdString();
    }
}

struct RemarkCase {
    const char *label;
    QString remark;
    QString name;
    QString description;
    std::optional<QString> country;
};

class Remarks : public testing::TestWithParam<RemarkCase> {};

TEST_P(Remarks, NameDescriptionCountry)
{
    const Server server = serverOf(GetParam().remark);
    EXPECT_EQ(server.name(), GetParam().name);
    EXPECT_EQ(server.description(), GetParam().description);
    EXPECT_EQ(server.countryCode(), GetParam().country);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Remarks,
    testing::Values(
        RemarkCase{"FlagNameAndTail", QStringLiteral("🇩🇪 Frankfurt | fast"), QStringLiteral("Frankfurt"),
                   QStringLiteral("fast"), QStringLiteral("DE")},
        RemarkCase{"EmptyRemarkNamedByAddress", QString(), QStringLiteral("a.b"), QString(), std::nullopt},
        RemarkCase{"EmojiOnlyNamedByAddress", QStringLiteral("🚀 | x"), QStringLiteral("a.b"), QStringLiteral("x"),
                   std::nullopt},
        RemarkCase{"SeveralTails", QStringLiteral("A|b 🔥|c"), QStringLiteral("A"), QStringLiteral("b c"),
                   std::nullopt},
        RemarkCase{"Base64Description",
                   QStringLiteral("🇳🇱 Amsterdam?serverDescription=0JHRi9GB0YLRgNGL0Lkg0YHQtdGA0LLQtdGA"),
                   QStringLiteral("Amsterdam"), QStringLiteral("Быстрый сервер"), QStringLiteral("NL")},
        RemarkCase{"DescriptionUpToSecondMarker",
                   QStringLiteral("N?serverDescription=0JHRi9GB0YLRgNGL0Lkg0YHQtdGA0LLQtdGA?serverDescription=x"),
                   QStringLiteral("N"), QStringLiteral("Быстрый сервер"), std::nullopt},
        RemarkCase{"DescriptionNotBase64", QStringLiteral("N?serverDescription=Fast%20line"), QStringLiteral("N"),
                   QStringLiteral("Fast line"), std::nullopt},
        RemarkCase{"DescriptionNotUtf8", QStringLiteral("N?serverDescription=_w"), QStringLiteral("N"),
                   QStringLiteral("_w"), std::nullopt},
        RemarkCase{"DescriptionNeitherDecodes", QStringLiteral("N?serverDescription=100%!"), QStringLiteral("N"),
                   QStringLiteral("100%!"), std::nullopt},
        RemarkCase{"MarkerBeforeBar", QStringLiteral("A|B?serverDescription=Fast%20line"), QStringLiteral("A"),
                   QStringLiteral("Fast line"), std::nullopt},
        RemarkCase{"CyrillicPlaceAnyCase", QStringLiteral("МОСКВА-1"), QStringLiteral("МОСКВА-1"), QString(),
                   QStringLiteral("RU")},
        RemarkCase{"PlacesTestedInTableOrder", QStringLiteral("Moscow via Amsterdam"),
                   QStringLiteral("Moscow via Amsterdam"), QString(), QStringLiteral("NL")},
        RemarkCase{"FlagBeatsPlaceName", QStringLiteral("Paris 🇫🇮"), QStringLiteral("Paris"), QString(),
                   QStringLiteral("FI")},
        RemarkCase{"LoneIndicatorFallsBackToPlace", QStringLiteral("🇺 Istanbul, Turkey"),
                   QStringLiteral("Istanbul, Turkey"), QString(), QStringLiteral("TR")},
        RemarkCase{"NoCountry", QStringLiteral("Server 7"), QStringLiteral("Server 7"), QString(), std::nullopt}),
    [](const auto &info) { return std::string(info.param.label); });

struct LabelCase {
    QString protocol;
    QString network;
    QString security;
    QString label;
    QString details;
};

class Labels : public testing::TestWithParam<LabelCase> {};

TEST_P(Labels, ProtocolTransportSecurity)
{
    const Server server = serverOf(QStringLiteral("x"), GetParam().protocol, GetParam().network, GetParam().security);
    EXPECT_EQ(server.protocolLabel(), GetParam().label);
    EXPECT_EQ(server.details(), GetParam().details);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Labels,
    testing::Values(LabelCase{"vless", "tcp", "reality", "VLESS", "VLESS · TCP · Reality"},
                    LabelCase{"vmess", "ws", "tls", "VMess", "VMess · WebSocket · TLS"},
                    LabelCase{"trojan", "grpc", "tls", "Trojan", "Trojan · gRPC · TLS"},
                    LabelCase{"shadowsocks", "tcp", "none", "Shadowsocks", "Shadowsocks · TCP"},
                    LabelCase{"hysteria", "udp", "tls", "Hysteria2", "Hysteria2"},
                    LabelCase{"wireguard", "udp", "none", "WireGuard", "WireGuard"},
                    LabelCase{"socks", "kcp", "none", "SOCKS", "SOCKS · mKCP"},
                    LabelCase{"vless", "xhttp", "tls", "VLESS", "VLESS · XHTTP · TLS"},
                    LabelCase{"vless", "httpupgrade", "none", "VLESS", "VLESS · HTTPUpgrade"},
                    LabelCase{"http", "h2", "tls", "http", "http · TLS"}));

TEST(Server, IdIsComposedUnlessFixed)
{
    Server server = serverOf(QStringLiteral("X"));
    EXPECT_EQ(server.id(), QStringLiteral("vless|a.b|443|ws|X"));
    server.fixedId = QStringLiteral("fixed");
    EXPECT_EQ(server.id(), QStringLiteral("fixed"));
    EXPECT_EQ(server.toJson(), Json({{"s", "vless://uuid@a.b:443?type=ws#X"}}));
}

// A share link's outbound is built on first read; copies share it and may read it at once.
TEST(Server, LinkOutboundReadFromCopiesOnSeveralThreads)
{
    const auto parsed = parseLink(QStringLiteral("trojan://pw@t.example:443?type=ws&path=%2Fw#T"));
    ASSERT_TRUE(parsed.has_value());
    const std::string expected =
        R"({"protocol":"trojan","settings":{"servers":[{"address":"t.example","port":443,"password":"pw"}]},)"
        R"("streamSettings":{"network":"ws","security":"tls","wsSettings":{"path":"/w"},)"
        R"("tlsSettings":{"serverName":"t.example"}}})";
    const std::vector<Server> copies(4, *parsed);
    std::vector<std::string> seen(copies.size() * 2);
    std::vector<std::thread> readers;
    for (size_t i = 0; i < seen.size(); ++i)
        readers.emplace_back([&, i] { seen[i] = dumpJson(copies[i % copies.size()].outbound()); });
    for (std::thread &reader : readers)
        reader.join();
    for (const std::string &text : seen)
        EXPECT_EQ(text, expected);

    Server edited = *parsed;
    edited.setOutbound(Json{{"protocol", "freedom"}});
    EXPECT_EQ(dumpJson(edited.outbound()), R"({"protocol":"freedom"})");
    EXPECT_EQ(dumpJson(parsed->outbound()), expected);
    EXPECT_TRUE(Server().outbound().is_null());
}

TEST(Server, Placeholders)
{
    Server server = serverOf(QStringLiteral("x"));
    EXPECT_FALSE(server.isPlaceholder());
    server.port = 1;
    EXPECT_TRUE(server.isPlaceholder());
    server.port = 443;
    for (const char *address : {"0.0.0.0", "127.0.0.1"}) {
        server.address = QString::fromLatin1(address);
        EXPECT_TRUE(server.isPlaceholder()) << address;
    }
}

struct HeaderCase {
    const char *label;
    std::optional<QString> header;
    qint64 upload, download, total, expire;
};

class UserInfoParse : public testing::TestWithParam<HeaderCase> {};

TEST_P(UserInfoParse, FindsEachFigure)
{
    const UserInfo info = UserInfo::parse(GetParam().header);
    EXPECT_EQ(info.upload, GetParam().upload);
    EXPECT_EQ(info.download, GetParam().download);
    EXPECT_EQ(info.total, GetParam().total);
    EXPECT_EQ(info.expire, GetParam().expire);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, UserInfoParse,
    testing::Values(
        HeaderCase{"Full", QStringLiteral("upload=1; download=2; total=3000000000000; expire=1767225600"), 1, 2,
                   3000000000000, 1767225600},
        HeaderCase{"TwoReversedWithComma", QStringLiteral("download = 20,upload= 10"), 10, 20, 0, 0},
        HeaderCase{"Missing", std::nullopt, 0, 0, 0, 0},
        HeaderCase{"CaseSensitive", QStringLiteral("Upload=5; TOTAL=9; expire=7"), 0, 0, 0, 7},
        HeaderCase{"TooBigGivesZero", QStringLiteral("upload=99999999999999999999; download=9223372036854775807"), 0,
                   9223372036854775807LL, 0, 0},
        HeaderCase{"NoDigits", QStringLiteral("upload=; total=-5"), 0, 0, 0, 0}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(UserInfo, NoLimitAndNoExpiry)
{
    const UserInfo info = UserInfo::parse(QStringLiteral("upload=500; download=700; total=0; expire=0"));
    EXPECT_EQ(info.usedFraction(), 0.0);
    EXPECT_FALSE(info.expired(QDateTime::currentDateTime()));
    EXPECT_FALSE(info.expireDate());
}

TEST(UserInfo, UsedFractionIsClamped)
{
    EXPECT_EQ(UserInfo::parse(QStringLiteral("upload=100; download=50; total=100")).usedFraction(), 1.0);
    EXPECT_DOUBLE_EQ(UserInfo::parse(QStringLiteral("upload=10; download=15; total=100")).usedFraction(), 0.25);
    EXPECT_EQ((UserInfo{.upload = -50, .total = 10}).usedFraction(), 0.0);
    // Figures whose sum does not fit 64 bits.
    const qint64 max = std::numeric_limits<qint64>::max();
    EXPECT_EQ((UserInfo{.upload = max, .download = max, .total = max}).usedFraction(), 1.0);
}

TEST(UserInfo, ExpiryAgainstNow)
{
    const UserInfo info{.expire = 1'700'000'000};
    ASSERT_TRUE(info.expireDate());
    EXPECT_EQ(info.expireDate()->toSecsSinceEpoch(), 1'700'000'000);
    EXPECT_EQ(info.expireDate()->timeSpec(), Qt::LocalTime);
    EXPECT_TRUE(info.expired(QDateTime::fromSecsSinceEpoch(1'700'000'001)));
    EXPECT_FALSE(info.expired(QDateTime::fromSecsSinceEpoch(1'700'000'000)));
    // Too far for a date: never expires, and no overflow on the way.
    const UserInfo far{.expire = std::numeric_limits<qint64>::max()};
    EXPECT_FALSE(far.expireDate());
    EXPECT_FALSE(far.expired(QDateTime::currentDateTime()));
}

TEST(UserInfo, Json)
{
    const UserInfo info{.upload = 1, .download = 2, .total = 3, .expire = 4};
    EXPECT_EQ(info.toJson().dump(), R"({"u":1,"d":2,"t":3,"e":4})");
    const auto back = UserInfo::fromJson(info.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->toJson(), info.toJson());

    const auto partial = UserInfo::fromJson(Json::parse(R"({"d": 5})"));
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->toJson().dump(), R"({"u":0,"d":5,"t":0,"e":0})");

    for (const char *bad : {R"({"u": "1"})", R"({"t": 1.5})", R"({"e": 9223372036854775808})", "[]"})
        EXPECT_FALSE(UserInfo::fromJson(Json::parse(bad))) << bad;
}

struct MaskCase {
    QString url;
    QString masked;
};

class MaskedUrl : public testing::TestWithParam<MaskCase> {};

TEST_P(MaskedUrl, ShowsHostOnly)
{
    const Subscription subscription{.id = QStringLiteral("1"), .title = QStringLiteral("t"), .url = GetParam().url};
    EXPECT_EQ(subscription.maskedUrl(), GetParam().masked);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MaskedUrl,
    testing::Values(MaskCase{"https://Panel.Example.com:8443/sub/secret-token", "panel.example.com/••••••"},
                    MaskCase{"http://10.0.0.1/s", "10.0.0.1/••••••"},
                    MaskCase{"https:///sub/token", ""},
                    MaskCase{"not an address", ""},
                    MaskCase{"", ""},
                    MaskCase{"http://[::1", ""}));

// A subscription with one share-link server and one server of a full configuration.
class Overrides : public testing::Test {
protected:
    void SetUp() override
    {
        linkServer = serverOf(QStringLiteral("X"));

        fullServer = serverOf(QStringLiteral("Cfg"), QStringLiteral("vless"), QStringLiteral("tcp"),
                              QStringLiteral("reality"));
        fullServer.address = QStringLiteral("c.d");
        fullServer.setOutbound(Json::parse(R"({"protocol": "vless", "settings": {"vnext": [{"address": "c.d"}]}})"));
        fullServer.fullConfig = Json::parse(R"({
            "dns": {"servers": ["1.1.1.1"]},
            "outbounds": [
                {"protocol": "freedom", "tag": "direct"},
                {"protocol": "vless", "tag": "main", "settings": {"vnext": [{"address": "c.d"}]}},
                {"protocol": "vless", "tag": "spare"},
                {"protocol": "blackhole", "tag": "block"}
            ],
            "routing": {"rules": [{"outboundTag": "direct", "domain": ["ru"]}]}
        })");

        subscription.servers = {linkServer, fullServer};
    }

    Server linkServer;
    Server fullServer;
    Subscription subscription{.id = QStringLiteral("1"), .title = QStringLiteral("t"), .url = QStringLiteral("u")};
};

TEST_F(Overrides, NothingHappensWithoutEntries)
{
    subscription.applyOverrides();
    EXPECT_FALSE(subscription.servers[0].fixedId);
    EXPECT_FALSE(subscription.servers[1].fixedId);
}

TEST_F(Overrides, EditedLinkServerKeepsItsIdentity)
{
    subscription.overrides[toStd(linkServer.id())] = Json::parse(R"({
        "name": "Home",
        "outbound": {"protocol": "vmess", "settings": {"vnext": [{"address": "new.host", "port": 8443}]}}
    })");
    subscription.applyOverrides();

    const Server &edited = subscription.servers[0];
    EXPECT_EQ(edited.id(), QStringLiteral("vless|a.b|443|ws|X"));
    EXPECT_EQ(edited.remark, QStringLiteral("Home"));
    EXPECT_EQ(edited.protocol, QStringLiteral("vless"));
    EXPECT_EQ(edited.address, QStringLiteral("new.host"));
    EXPECT_EQ(edited.port, 8443);
    EXPECT_EQ(edited.network, QStringLiteral("tcp"));
    EXPECT_EQ(edited.security, QStringLiteral("none"));
    EXPECT_EQ(edited.outbound()["protocol"], "vmess");
    EXPECT_EQ(edited.source, linkServer.source);
    EXPECT_FALSE(edited.fullConfig);
    // The other server had no entry.
    EXPECT_FALSE(subscription.servers[1].fixedId);

    // Applying again looks the server up by its fixed id and gives the same result.
    subscription.applyOverrides();
    EXPECT_EQ(subscription.servers[0].address, QStringLiteral("new.host"));
}

TEST_F(Overrides, PeerFromServersListAndStreamSettings)
{
    subscription.overrides[toStd(linkServer.id())] = Json::parse(R"({
        "outbound": {"protocol": "trojan",
                     "settings": {"servers": [{"address": "t.host", "port": "80"}]},
                     "streamSettings": {"network": "grpc", "security": "tls"}}
    })");
    subscription.applyOverrides();

    const Server &edited = subscription.servers[0];
    EXPECT_EQ(edited.remark, QStringLiteral("X"));
    EXPECT_EQ(edited.address, QStringLiteral("t.host"));
    EXPECT_EQ(edited.port, 443);  // a port given as text is not taken
    EXPECT_EQ(edited.network, QStringLiteral("grpc"));
    EXPECT_EQ(edited.security, QStringLiteral("tls"));
}

TEST_F(Overrides, PeerIsSettingsItselfWithoutLists)
{
    subscription.overrides[toStd(linkServer.id())] = Json::parse(R"({
        "outbound": {"protocol": "socks", "settings": {"address": "s.host", "port": 1080, "vnext": []}}
    })");
    subscription.applyOverrides();
    EXPECT_EQ(subscription.servers[0].address, QStringLiteral("s.host"));
    EXPECT_EQ(subscription.servers[0].port, 1080);
}

TEST_F(Overrides, FullConfigurationKeepsEverythingButTheEditedOutbound)
{
    const Json edited = Json::parse(R"({"protocol": "vless", "settings": {"vnext": [{"address": "e.f", "port": 1}]}})");
    subscription.overrides[toStd(fullServer.id())] = Json{{"name", "Edited"}, {"outbound", edited}};
    subscription.applyOverrides();

    const Server &server = subscription.servers[1];
    ASSERT_TRUE(server.fullConfig);
    Json expected = *fullServer.fullConfig;
    Json replacement = edited;
    replacement["tag"] = "main";
    expected["outbounds"][1] = replacement;
    EXPECT_EQ(*server.fullConfig, expected);
    EXPECT_EQ(server.address, QStringLiteral("e.f"));
    EXPECT_EQ(server.id(), fullServer.id());
    // The record it came from is untouched.
    EXPECT_EQ(fullServer.fullConfig->at("outbounds")[1]["tag"], "main");
    EXPECT_FALSE(fullServer.fullConfig->at("outbounds")[1].contains("port"));
}

TEST_F(Overrides, SystemProtocolIsReplacedOnlyWhenTaggedProxy)
{
    Server server = serverOf(QStringLiteral("F"), QStringLiteral("freedom"));
    server.fullConfig = Json::parse(R"({"outbounds": [
        {"protocol": "freedom", "tag": "direct"},
        {"protocol": "freedom", "tag": "proxy"},
        {"protocol": "freedom"}
    ]})");
    subscription.servers = {server};
    subscription.overrides[toStd(server.id())] = Json::parse(R"({"outbound": {"protocol": "freedom", "settings": {}}})");
    subscription.applyOverrides();

    const Json &outbounds = subscription.servers[0].fullConfig->at("outbounds");
    EXPECT_EQ(outbounds[0], Json::parse(R"({"protocol": "freedom", "tag": "direct"})"));
    EXPECT_EQ(outbounds[1], Json::parse(R"({"protocol": "freedom", "settings": {}, "tag": "proxy"})"));
    EXPECT_EQ(outbounds[2], Json::parse(R"({"protocol": "freedom"})"));
}

TEST_F(Overrides, EntryWithoutOutboundObjectLeavesServerAlone)
{
    subscription.overrides[toStd(linkServer.id())] = Json{{"name", "Broken"}};
    subscription.overrides[toStd(fullServer.id())] = Json{{"outbound", "text"}};
    subscription.applyOverrides();
    EXPECT_EQ(subscription.servers[0].remark, QStringLiteral("X"));
    EXPECT_FALSE(subscription.servers[0].fixedId);
    EXPECT_FALSE(subscription.servers[1].fixedId);
}

TEST(Subscription, FileFormKeepsKeyOrderAndWritesNulls)
{
    Subscription subscription{.id = QStringLiteral("1700000000000"),
                              .title = QStringLiteral("Panel"),
                              .url = QStringLiteral("https://p.example/s")};
    subscription.servers = {serverOf(QStringLiteral("X"))};
    subscription.params.set(QStringLiteral("providerid"), QStringLiteral("p"));
    subscription.overrides["k"] = Json{{"name", "n"}};

    EXPECT_EQ(subscription.toJson().dump(),
              R"({"id":"1700000000000","url":"https://p.example/s","title":"Panel","info":{"u":0,"d":0,"t":0,"e":0},)"
              R"("at":null,"announce":null,"support":null,"web":null,"hours":null,"routing":null,"manual":false,)"
              R"("servers":["vless://uuid@a.b:443?type=ws#X"],"params":{"providerid":"p"},"ov":{"k":{"name":"n"}}})");

    subscription.updatedAt = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123);
    subscription.announce = QStringLiteral("Привет");
    subscription.updateHours = 6;
    subscription.manual = true;
    const Json json = subscription.toJson();
    EXPECT_EQ(json["at"], 1'700'000'000'123);
    EXPECT_EQ(json["announce"], "Привет");
    EXPECT_EQ(json["hours"], 6);
    EXPECT_EQ(json["manual"], true);
}

class BrokenSubscription : public testing::TestWithParam<const char *> {};

TEST_P(BrokenSubscription, FailsToRead)
{
    EXPECT_FALSE(Subscription::fromJson(Json::parse(GetParam()))) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenSubscription,
    testing::Values(R"({"url": "u", "title": "t", "info": {}, "servers": []})",
                    R"({"id": 1, "url": "u", "title": "t", "info": {}, "servers": []})",
                    R"({"id": "1", "url": null, "title": "t", "info": {}, "servers": []})",
                    R"({"id": "1", "url": "u", "title": "t", "servers": []})",
                    R"({"id": "1", "url": "u", "title": "t", "info": [], "servers": []})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {"u": "5"}, "servers": []})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": "vless://x"})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "at": "yesterday"})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "hours": 2147483648})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "announce": 5})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "manual": 1})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "params": []})",
                    R"({"id": "1", "url": "u", "title": "t", "info": {}, "servers": [], "ov": {"k": "v"}})",
                    "[]"));

TEST(Subscription, ReadsOptionalKeysAndDefaults)
{
    const auto read = Subscription::fromJson(Json::parse(R"({
        "id": "manual", "url": "", "title": "Добавлено вручную", "info": {"t": 10},
        "at": 1700000000123, "announce": "a", "support": null, "hours": 12,
        "servers": [], "params": {"providerid": "p", "mux-enable": 1}, "ov": {"k": {"outbound": {}}}
    })"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->id, QStringLiteral("manual"));
    EXPECT_EQ(read->title, QStringLiteral("Добавлено вручную"));
    EXPECT_EQ(read->userInfo.total, 10);
    ASSERT_TRUE(read->updatedAt);
    EXPECT_EQ(read->updatedAt->toMSecsSinceEpoch(), 1'700'000'000'123);
    EXPECT_EQ(read->updatedAt->timeSpec(), Qt::LocalTime);
    EXPECT_EQ(read->announce, QStringLiteral("a"));
    EXPECT_FALSE(read->supportUrl);
    EXPECT_FALSE(read->webUrl);
    EXPECT_FALSE(read->routingHeader);
    EXPECT_EQ(read->updateHours, 12);
    EXPECT_FALSE(read->manual);
    EXPECT_EQ(read->params.raw(QStringLiteral("mux-enable")), QStringLiteral("1"));
    EXPECT_EQ(read->overrides, Json::parse(R"({"k": {"outbound": {}}})"));
}

TEST(Subscription, StoredSourcesAreRebuiltAndEditsReapplied)
{
    const std::string link = "vless://11111111-2222-3333-4444-555555555555@a.b:443?type=ws&security=tls&path=%2F#X";
    Json stored = Json::parse(R"({"id": "1", "url": "https://p.example/s", "title": "P", "info": {}})");
    stored["servers"] = Json::array({link, 5, "foo://bar", "{not json"});
    stored["ov"] = Json::object();
    stored["ov"]["vless|a.b|443|ws|X"] = Json::parse(R"({
        "name": "Edited", "outbound": {"protocol": "vless", "settings": {"vnext": [{"address": "c.d", "port": 8443}]}}
    })");

    const auto read = Subscription::fromJson(stored);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->servers.size(), 1u);
    const Server &server = read->servers[0];
    EXPECT_EQ(server.id(), QStringLiteral("vless|a.b|443|ws|X"));
    EXPECT_EQ(server.name(), QStringLiteral("Edited"));
    EXPECT_EQ(server.address, QStringLiteral("c.d"));
    EXPECT_EQ(server.port, 8443);

    // The file keeps the unedited source, so the edit is applied afresh on every load.
    const Json written = read->toJson();
    EXPECT_EQ(written["servers"], Json::array({link}));
    EXPECT_EQ(written["ov"], stored["ov"]);
    const auto again = Subscription::fromJson(written);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->toJson(), written);
    EXPECT_EQ(again->servers[0].address, QStringLiteral("c.d"));
}

}  // namespace
}  // namespace zevi
