#include "features/subscription/domain/provider_params.h"
#include "features/subscription/domain/server.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

#include <map>
#include <string>

namespace zevi {
namespace {

using Params = std::map<std::string, std::string>;

Params asMap(const ProviderParams &params)
{
    Params result;
    for (const auto &[name, value] : params.entries())
        result[name.toStdString()] = value.toStdString();
    return result;
}

struct BodyCase {
    const char *label;
    QString body;
    Params expected;
};

class FromBody : public testing::TestWithParam<BodyCase> {};

TEST_P(FromBody, ReadsRecognisedCommentLines)
{
    EXPECT_EQ(asMap(ProviderParams::fromBody(GetParam().body)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, FromBody,
    testing::Values(
        BodyCase{"PlainListWithComments",
                 QStringLiteral("#profile-title: base64:0JzQvtC5IFZQTg==\n#Mux-Enable = 1\nvless://u@h:443#x\n"),
                 {{"profile-title", "base64:0JzQvtC5IFZQTg=="}, {"mux-enable", "1"}}},
        BodyCase{"UnknownAndUnderscoredNamesIgnored",
                 QStringLiteral("#colour: red\n#fragmentation_enable: 1\nvless://u@h:443#x"), {}},
        BodyCase{"BlanksTrimmed", QStringLiteral("#   hide-settings  :  true   \r\nvless://u@h:443"),
                 {{"hide-settings", "true"}}},
        BodyCase{"LaterLineReplacesEarlier", QStringLiteral("#announce: one\n#announce: two\nss://x"),
                 {{"announce", "two"}}},
        BodyCase{"ValueOfBlanksIsKeptEmpty", QStringLiteral("#announce:   \nss://x"), {{"announce", ""}}},
        BodyCase{"ValueMayContainSeparators", QStringLiteral("#support-url: https://t.me/a?b=c\nss://x"),
                 {{"support-url", "https://t.me/a?b=c"}}},
        // A comment without a value must not take the next line as its value.
        BodyCase{"EmptyValueDoesNotSpanLines", QStringLiteral("#announce:\n#providerid: p1\nss://x"),
                 {{"providerid", "p1"}}},
        BodyCase{"CommentNotAtLineStartIgnored", QStringLiteral("ss://x # announce: no\n #announce: no"), {}},
        BodyCase{"Base64Body", QStringLiteral("I3Byb3ZpZGVyaWQ6IGFiYwp2bGVzczovL3VAaDoxI3g="), {{"providerid", "abc"}}},
        BodyCase{"Base64BodyWithBom", QStringLiteral("\uFEFF I3Byb3ZpZGVyaWQ6IGF\niYwp2bGVzczovL3VAaDoxI3g \n"),
                 {{"providerid", "abc"}}},
        BodyCase{"UndecodableBase64", QStringLiteral("not base64 at all!"), {}},
        BodyCase{"JsonObjectBody", QStringLiteral("{\"outbounds\": []}\n#providerid: abc"), {}},
        BodyCase{"JsonArrayBody", QStringLiteral("  [\n#providerid: abc\n]"), {}},
        BodyCase{"EmptyBody", QString(), {}}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ProviderParams, HeaderValueReplacesBodyValueInPlace)
{
    ProviderParams params = ProviderParams::fromBody(QStringLiteral("#support-url: https://a\n#announce: x\nss://x"));
    params.set(QStringLiteral("support-url"), QStringLiteral("https://b"));
    params.set(QStringLiteral("providerid"), QStringLiteral("p"));

    const std::vector<ProviderParams::Entry> expected = {
        {QStringLiteral("support-url"), QStringLiteral("https://b")},
        {QStringLiteral("announce"), QStringLiteral("x")},
        {QStringLiteral("providerid"), QStringLiteral("p")},
    };
    EXPECT_EQ(params.entries(), expected);
}

struct ValueCase {
    const char *label;
    std::optional<QString> stored;
    std::optional<QString> text;
    std::optional<bool> flag;
};

class Values : public testing::TestWithParam<ValueCase> {};

TEST_P(Values, TextAndFlag)
{
    ProviderParams params;
    if (GetParam().stored)
        params.set(QStringLiteral("mux-enable"), *GetParam().stored);
    EXPECT_EQ(params.text(QStringLiteral("mux-enable")), GetParam().text);
    EXPECT_EQ(params.flag(QStringLiteral("mux-enable")), GetParam().flag);
}

INSTANTIATE_TEST_SUITE_P(
    Reading, Values,
    testing::Values(ValueCase{"Absent", std::nullopt, std::nullopt, std::nullopt},
                    ValueCase{"Empty", QString(""), std::nullopt, std::nullopt},
                    ValueCase{"One", QStringLiteral("1"), QStringLiteral("1"), true},
                    ValueCase{"TrueAnyCase", QStringLiteral("TrUe"), QStringLiteral("TrUe"), true},
                    ValueCase{"Yes", QStringLiteral("yes"), QStringLiteral("yes"), false},
                    ValueCase{"Zero", QStringLiteral("0"), QStringLiteral("0"), false},
                    ValueCase{"Base64Text", QStringLiteral("base64:0JzQvtC5IFZQTg=="), QStringLiteral("Мой VPN"), false},
                    ValueCase{"Base64UrlSafeUnpadded", QStringLiteral("base64:0JzQvtC5IFZQTg"), QStringLiteral("Мой VPN"),
                              false},
                    ValueCase{"Base64Undecodable", QStringLiteral("base64:***"), std::nullopt, false},
                    ValueCase{"Base64NotUtf8", QStringLiteral("base64:_w=="), std::nullopt, false}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(ProviderParams, JsonKeepsOrderAndTurnsValuesIntoText)
{
    const Json stored = Json::parse(R"({"b": "2", "a": 5, "c": null})");
    const ProviderParams params = ProviderParams::fromJson(stored);
    EXPECT_EQ(params.raw(QStringLiteral("a")), QStringLiteral("5"));
    EXPECT_EQ(params.raw(QStringLiteral("c")), QString(""));
    EXPECT_EQ(params.toJson().dump(), R"({"b":"2","a":"5","c":""})");
    EXPECT_EQ(ProviderParams::fromJson(params.toJson()), params);
    EXPECT_TRUE(ProviderParams::fromJson(Json::array()).isEmpty());
}

QString sha256(const char *host)
{
    return QString::fromLatin1(QCryptographicHash::hash(host, QCryptographicHash::Sha256).toHex());
}

Subscription subscriptionOf(const char *url, std::optional<QString> providerId)
{
    Subscription subscription{.id = QStringLiteral("1"), .title = QStringLiteral("t"), .url = QString::fromUtf8(url)};
    if (providerId)
        subscription.params.set(QStringLiteral("providerid"), *providerId);
    return subscription;
}

class ProvidersTest : public testing::Test {
protected:
    void SetUp() override
    {
        Providers::setList({
            RemoteProvider{QStringLiteral("acme"), {sha256("other.example"), sha256("panel.example.com")}},
            RemoteProvider{QStringLiteral("beta"), {sha256("beta.example")}},
        });
    }
    void TearDown() override { Providers::setList({}); }
};

TEST_F(ProvidersTest, RecognisesListedIdAndHostDigest)
{
    EXPECT_TRUE(Providers::isPremium(subscriptionOf("https://panel.example.com/sub/abc", QStringLiteral("acme"))));
    // Host names are case-insensitive; the digest is of the lower-cased host.
    EXPECT_TRUE(Providers::isPremium(subscriptionOf("https://PANEL.Example.com:8443/x", QStringLiteral("acme"))));
    // A base64 id is decoded before comparing.
    EXPECT_TRUE(Providers::isPremium(subscriptionOf("https://beta.example/s", QStringLiteral("base64:YmV0YQ"))));
}

TEST_F(ProvidersTest, RejectsUnlistedOrIncompleteSubscriptions)
{
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("https://beta.example/s", QStringLiteral("acme"))));
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("https://panel.example.com/s", QStringLiteral("ACME"))));
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("https://panel.example.com/s", std::nullopt)));
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("https://panel.example.com/s", QString(""))));
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("", QStringLiteral("acme"))));
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("panel.example.com", QStringLiteral("acme"))));
}

TEST_F(ProvidersTest, NothingIsRecognisedWithAnEmptyList)
{
    Providers::setList({});
    EXPECT_FALSE(Providers::isPremium(subscriptionOf("https://panel.example.com/s", QStringLiteral("acme"))));
}

TEST_F(ProvidersTest, IdsOfRecognisedSubscriptionsOnceInFirstSeenOrder)
{
    const std::vector<Subscription> subscriptions = {
        subscriptionOf("https://beta.example/1", QStringLiteral("beta")),
        subscriptionOf("https://unknown.example/1", QStringLiteral("ghost")),
        subscriptionOf("https://panel.example.com/1", QStringLiteral("acme")),
        subscriptionOf("https://beta.example/2", QStringLiteral("beta")),
    };
    EXPECT_EQ(Providers::idsOf(subscriptions), (QStringList{QStringLiteral("beta"), QStringLiteral("acme")}));
}

TEST(SubRouting, DecodesListsAndTexts)
{
    const auto routing = SubRouting::parseHeader(QStringLiteral(
        "happ://routing/onadd/eyJEaXJlY3RTaXRlcyI6IFsiYS5ydSIsIDVdLCAiRGlyZWN0SXAiOiBbIjEwLjAuMC4wLzgiXSwgIkRvbWFpblN0cmF0ZWd5IjogIklQSWZOb25NYXRjaCIsICJEb21lc3RpY0ROU0lQIjogIjc3Ljg4LjguOCIsICJSZW1vdGVETlNUeXBlIjogIkRvSCJ9"));
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->directSites, (QStringList{QStringLiteral("a.ru"), QStringLiteral("5")}));
    EXPECT_EQ(routing->directIp, QStringList{QStringLiteral("10.0.0.0/8")});
    EXPECT_TRUE(routing->proxySites.isEmpty());
    EXPECT_EQ(routing->domainStrategy, QStringLiteral("IPIfNonMatch"));
    EXPECT_EQ(routing->domesticDnsIp, QStringLiteral("77.88.8.8"));
}

TEST(SubRouting, OnlyDirectSites)
{
    const auto routing = SubRouting::parseHeader(QStringLiteral("x://r/eyJEaXJlY3RTaXRlcyI6IFsiZXhhbXBsZS5ydSJdfQ=="));
    ASSERT_TRUE(routing);
    EXPECT_EQ(routing->directSites, QStringList{QStringLiteral("example.ru")});
    EXPECT_TRUE(routing->directIp.isEmpty() && routing->proxySites.isEmpty() && routing->proxyIp.isEmpty()
                && routing->blockSites.isEmpty() && routing->blockIp.isEmpty());
    EXPECT_FALSE(routing->domainStrategy);
    EXPECT_FALSE(routing->domesticDnsIp);
}

class BadRoutingHeader : public testing::TestWithParam<QString> {};

TEST_P(BadRoutingHeader, GivesNoRouting)
{
    EXPECT_FALSE(SubRouting::parseHeader(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Headers, BadRoutingHeader,
                         testing::Values(QString(), QStringLiteral("eyJEaXJlY3RTaXRlcyI6IFsiZXhhbXBsZS5ydSJdfQ=="),
                                         QStringLiteral("x://r/"), QStringLiteral("x://r/!!!"),
                                         QStringLiteral("x://r/eyJEaXJlY3RTaXRlcyI6ICJhLnJ1In0="),  // list is text
                                         QStringLiteral("x://r/eyJEb21haW5TdHJhdGVneSI6IDV9"),      // strategy is 5
                                         QStringLiteral("x://r/WyJhIl0="),                          // an array
                                         QStringLiteral("x://r/bm90IGpzb24")));                     // "not json"

TEST(SubRouting, SubscriptionDecodesItsStoredHeader)
{
    Subscription subscription{.id = QStringLiteral("1"), .title = QStringLiteral("t"), .url = QStringLiteral("u")};
    EXPECT_FALSE(subscription.routing());
    subscription.routingHeader = QStringLiteral("x://r/eyJEaXJlY3RTaXRlcyI6IFsiZXhhbXBsZS5ydSJdfQ");
    ASSERT_TRUE(subscription.routing());
    EXPECT_EQ(subscription.routing()->directSites, QStringList{QStringLiteral("example.ru")});
}

}  // namespace
}  // namespace zevi
