#include "features/settings/app_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace zevi {
namespace {

TEST(AppSettings, WritesEveryKeyInItsFixedOrder)
{
    const std::vector<std::string> expected = {
        "autoConnectOnLaunch", "autoConnectOnBoot", "autoSelect", "preferredProtocol", "proxyMode", "killSwitch",
        "systemProxy", "dataNoticeAccepted", "dismissedUpdate", "dismissedAnnouncement", "updatePromptVersion",
        "updatePromptAt", "statsEnabled", "statsNoticeShown", "pushEnabled", "mtu", "routingMode", "domainStrategy",
        "directRules", "proxyRules", "blockRules", "torrentDirect", "blockQuic", "sniffing", "splitMode", "splitApps",
        "fragment", "fragmentLength", "fragmentDelay", "mux", "muxConcurrency", "fingerprint", "remoteDns",
        "directDns", "ipv6", "pingMethod", "pingUrl", "sortByPing", "pingOnOpen", "updateOnLaunch", "updateHours",
        "userAgent", "sendHwid", "hwidOverride", "socksPort", "httpPort", "allowLan", "theme", "logLevel",
    };
    const Json json = AppSettings().toJson();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, expected);
}

TEST(AppSettings, WritesDefaultsInTheirJsonTypes)
{
    const Json json = AppSettings().toJson();
    EXPECT_EQ(json["proxyMode"], "tun");
    EXPECT_EQ(json["routingMode"], "subscription");
    EXPECT_EQ(json["splitMode"], "off");
    EXPECT_EQ(json["pingMethod"], "tcp");
    EXPECT_EQ(json["theme"], "dark");
    EXPECT_EQ(json["mtu"], 1500);
    EXPECT_EQ(json["systemProxy"], true);
    EXPECT_EQ(json["directRules"], Json::array());
    EXPECT_EQ(json["dismissedUpdate"], "");
    EXPECT_EQ(json["pingUrl"], "https://www.gstatic.com/generate_204");
}

TEST(AppSettings, EveryEnumerationValueSurvivesARoundTrip)
{
    AppSettings settings;
    settings.autoSelect = true;
    settings.preferredProtocol = QStringLiteral("vless");
    settings.updatePromptAt = 1'700'000'000'123;
    settings.mtu = 9000;
    settings.directRules = {QStringLiteral("a.com"), QStringLiteral("Ёлка.рф")};
    settings.splitApps = {QStringLiteral("firefox")};
    settings.hwidOverride = QStringLiteral("abc");
    settings.systemProxy = false;

    for (auto mode : {ProxyMode::tun, ProxyMode::proxyOnly})
        for (auto routing : {RoutingMode::subscription, RoutingMode::global, RoutingMode::ruDirect})
            for (auto split : {SplitMode::off, SplitMode::onlySelected, SplitMode::exceptSelected})
                for (auto ping : {PingMethod::tcp, PingMethod::realDelay})
                    for (auto theme : {ThemeSetting::dark, ThemeSetting::light, ThemeSetting::system}) {
                        settings.proxyMode = mode;
                        settings.routingMode = routing;
                        settings.splitMode = split;
                        settings.pingMethod = ping;
                        settings.theme = theme;
                        EXPECT_EQ(AppSettings::fromJson(settings.toJson()), settings);
                    }
}

TEST(AppSettings, EnumerationNames)
{
    EXPECT_EQ(enumName(RoutingMode::ruDirect), QStringLiteral("ruDirect"));
    EXPECT_EQ(enumName(PingMethod::realDelay), QStringLiteral("realDelay"));
    EXPECT_EQ(enumName(ProxyMode::proxyOnly), QStringLiteral("proxyOnly"));
    EXPECT_EQ(enumName(SplitMode::exceptSelected), QStringLiteral("exceptSelected"));
    EXPECT_EQ(enumName(ThemeSetting::system), QStringLiteral("system"));
}

struct ReadCase {
    const char *label;
    const char *json;
    // Changes the default record into the expected one.
    std::function<void(AppSettings &)> expect;
};

class Reads : public testing::TestWithParam<ReadCase> {};

TEST_P(Reads, StartsFromDefaults)
{
    AppSettings expected;
    GetParam().expect(expected);
    const auto read = AppSettings::fromJson(Json::parse(GetParam().json));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, Reads,
    testing::Values(
        ReadCase{"Empty", "{}", [](AppSettings &) {}},
        ReadCase{"NamesAreCaseSensitive", R"({"theme": "Light"})", [](AppSettings &) {}},
        ReadCase{"NullKeepsDefault", R"({"theme": null, "mtu": null, "pingUrl": null, "directRules": null})",
                 [](AppSettings &) {}},
        ReadCase{"EnumOfWrongTypeFallsBack", R"({"proxyMode": 1, "routingMode": ["global"]})", [](AppSettings &) {}},
        ReadCase{"ListElementsBecomeText", R"({"directRules": ["a.com", 5, true]})",
                 [](AppSettings &s) { s.directRules = {"a.com", "5", "true"}; }},
        ReadCase{"EnumsByName",
                 R"({"proxyMode": "proxyOnly", "routingMode": "ruDirect", "splitMode": "onlySelected",
                     "pingMethod": "realDelay", "theme": "system"})",
                 [](AppSettings &s) {
                     s.proxyMode = ProxyMode::proxyOnly;
                     s.routingMode = RoutingMode::ruDirect;
                     s.splitMode = SplitMode::onlySelected;
                     s.pingMethod = PingMethod::realDelay;
                     s.theme = ThemeSetting::system;
                 }},
        ReadCase{"NoRangeChecks", R"({"mtu": 100, "socksPort": -1, "updateHours": 0})",
                 [](AppSettings &s) {
                     s.mtu = 100;
                     s.socksPort = -1;
                 }},
        ReadCase{"WideTimestamp", R"({"updatePromptAt": 9223372036854775807})",
                 [](AppSettings &s) { s.updatePromptAt = 9223372036854775807LL; }},
        ReadCase{"UnknownKeysIgnored", R"({"futureKey": {"x": 1}, "sniffing": false})",
                 [](AppSettings &s) { s.sniffing = false; }},
        ReadCase{"TextsAsStored", R"({"logLevel": "debug", "dismissedUpdate": "1.7.0", "userAgent": "happ"})",
                 [](AppSettings &s) {
                     s.logLevel = "debug";
                     s.dismissedUpdate = "1.7.0";
                     s.userAgent = "happ";
                 }}),
    [](const auto &info) { return std::string(info.param.label); });

class FailedRead : public testing::TestWithParam<const char *> {};

TEST_P(FailedRead, GivesNothing)
{
    EXPECT_FALSE(AppSettings::fromJson(Json::parse(GetParam()))) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Settings, FailedRead,
                         testing::Values(R"({"mtu": "1500"})", R"({"mtu": 1500.0})", R"({"mtu": 2147483648})",
                                         R"({"socksPort": -2147483649})", R"({"updatePromptAt": 9223372036854775808})",
                                         R"({"updatePromptAt": 18446744073709551615})", R"({"mux": 1})",
                                         R"({"autoSelect": "true"})", R"({"pingUrl": 5})", R"({"directRules": "a.com"})",
                                         R"({"splitApps": {"a": 1}})", "[]", "null", "\"settings\""));

}  // namespace
}  // namespace zevi
