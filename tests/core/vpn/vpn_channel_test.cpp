// The profile's JSON form: its keys and their order, what stays out of it, and reading it back.

#include "core/vpn/vpn_channel.h"

#include <gtest/gtest.h>

namespace zevi {
namespace {

// Every field gets a value here. serverName has Cyrillic text and embedded quotes to exercise
// escaping. httpPort, socksPort and systemProxy get non-default values so that leaving them out of
// the JSON form can be seen.
VpnProfile sample()
{
    VpnProfile profile;
    profile.config = QStringLiteral(R"({"outbounds":[]})");
    profile.serverName = QStringLiteral("Франкфурт \"1\"");
    profile.serverId = QStringLiteral("vless|de.example|443|tcp|Франкфурт");
    profile.fallbacks = {{QStringLiteral("b"), QStringLiteral("Берлин"), QStringLiteral("{}")}};
    profile.mode = QStringLiteral("tun");
    profile.mtu = 1400;
    profile.ipv6 = true;
    profile.split = QStringLiteral("except");
    profile.apps = {QStringLiteral("firefox"), QStringLiteral("telegram-desktop")};
    profile.killSwitch = true;
    profile.httpPort = 10809;
    profile.socksPort = 10808;
    profile.systemProxy = true;
    return profile;
}

TEST(VpnProfile, JsonFormHasItsKeysInOrderAndLeavesOutTheLocalPorts)
{
    // The expected text fixes the key order and shows non-ASCII text written unescaped. Each
    // fallback becomes an object with id, name and config, and the embedded config is a JSON
    // string, not a nested object.
    EXPECT_EQ(sample().toJson(),
              QStringLiteral(R"({"config":"{\"outbounds\":[]}","serverName":"Франкфурт \"1\"",)"
                             R"("serverId":"vless|de.example|443|tcp|Франкфурт",)"
                             R"("fallbacks":[{"id":"b","name":"Берлин","config":"{}"}],"mode":"tun","mtu":1400,)"
                             R"("ipv6":true,"split":"except","apps":["firefox","telegram-desktop"],"killSwitch":true})"));
}

TEST(VpnProfile, ReadsItsJsonFormBack)
{
    // The JSON form lacks the two ports and systemProxy, so a round trip can only restore them as
    // 0, 0 and false.
    VpnProfile expected = sample();
    expected.httpPort = 0;
    expected.socksPort = 0;
    expected.systemProxy = false;
    EXPECT_EQ(VpnProfile::fromJson(sample().toJson()), expected);

    // A top level that is not an object and truncated text both give nullopt, not a default
    // profile.
    EXPECT_EQ(VpnProfile::fromJson(QStringLiteral("[]")), std::nullopt);
    EXPECT_EQ(VpnProfile::fromJson(QStringLiteral("{\"mtu\":")), std::nullopt);
    // Wrong types and out-of-range numbers fall back to the defaults.
    const auto odd = VpnProfile::fromJson(QStringLiteral(R"({"mtu":99999999999,"ipv6":"yes","apps":[1,"x"]})"));
    ASSERT_TRUE(odd);
    EXPECT_EQ(odd->mtu, VpnProfile().mtu);
    EXPECT_FALSE(odd->ipv6);
    // Entries of apps are checked one by one: the number 1 is dropped while "x" is kept.
    EXPECT_EQ(odd->apps, QStringList{QStringLiteral("x")});
}

}  // namespace
}  // namespace zevi
