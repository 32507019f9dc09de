#include "features/settings/settings_input.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zevi {
namespace {

struct NumberCase {
    std::string answer;
    std::optional<int> mtu;
    std::optional<int> port;
    std::optional<int> mux;
};

// The number a prompt's answer stores: a plain number its rule accepts.
std::optional<int> accepted(const QString &answer, bool (*rule)(int))
{
    const std::optional<int> number = plainNumber(answer);
    return number && rule(*number) ? number : std::nullopt;
}

TEST(SettingsInput, NumbersOutsideTheirRangeOrNotNumbersAreRefused)
{
    const std::vector<NumberCase> cases = {
        {"0", std::nullopt, std::nullopt, std::nullopt},
        {"1", std::nullopt, std::nullopt, 1},
        {"128", std::nullopt, std::nullopt, 128},
        {"129", std::nullopt, std::nullopt, std::nullopt},
        {"1024", std::nullopt, std::nullopt, std::nullopt},
        {"1025", std::nullopt, 1025, std::nullopt},
        {"1279", std::nullopt, 1279, std::nullopt},
        {"1280", 1280, 1280, std::nullopt},
        {"01280", 1280, 1280, std::nullopt},
        {"9000", 9000, 9000, std::nullopt},
        {"9001", std::nullopt, 9001, std::nullopt},
        {"65535", std::nullopt, 65535, std::nullopt},
        {"65536", std::nullopt, std::nullopt, std::nullopt},
        {"99999999999", std::nullopt, std::nullopt, std::nullopt},
        {"-1500", std::nullopt, std::nullopt, std::nullopt},
        {"+1500", std::nullopt, std::nullopt, std::nullopt},
        {"1500.0", std::nullopt, std::nullopt, std::nullopt},
        {"1 500", std::nullopt, std::nullopt, std::nullopt},
        {"0x5dc", std::nullopt, std::nullopt, std::nullopt},
        {"１５００", std::nullopt, std::nullopt, std::nullopt},  // full-width digits
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"abc", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const NumberCase &c : cases) {
        const QString answer = QString::fromStdString(c.answer);
        EXPECT_EQ(accepted(answer, mtuAccepted), c.mtu) << c.answer;
        EXPECT_EQ(accepted(answer, portAccepted), c.port) << c.answer;
        EXPECT_EQ(accepted(answer, muxAccepted), c.mux) << c.answer;
    }
}

TEST(SettingsInput, HwidOverrideIsEmptyOrTenToSixtyFourLatinLettersDigitsEqualsAndDashes)
{
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", true},
        {"abcdefghi", false},  // 9
        {"abcdefghij", true},  // 10
        {std::string(64, 'a'), true},
        {std::string(65, 'a'), false},
        {"AZaz09=-==", true},
        {"abc_defghij", false},
        {"abcdefghij ", false},
        {"абвгдежзий", false},
        {"abcde.fghij", false},
    };
    for (const auto &[answer, accepted] : cases)
        EXPECT_EQ(hwidAnswerAccepted(QString::fromStdString(answer)), accepted) << answer;
}

TEST(SettingsInput, PingAddressMustBeginWithHttp)
{
    EXPECT_TRUE(pingUrlAccepted(QStringLiteral("https://cp.example.com/generate_204")));
    EXPECT_TRUE(pingUrlAccepted(QStringLiteral("http://1.1.1.1")));
    EXPECT_FALSE(pingUrlAccepted(QStringLiteral("cp.example.com/generate_204")));
    EXPECT_FALSE(pingUrlAccepted(QStringLiteral("HTTPS://cp.example.com")));
    EXPECT_FALSE(pingUrlAccepted(QString()));
}

TEST(SettingsInput, RulesAreTheTrimmedNonBlankLines)
{
    const std::vector<std::pair<QString, QStringList>> cases = {
        {QStringLiteral("a.com\n\n  b.com  "), {QStringLiteral("a.com"), QStringLiteral("b.com")}},
        {QStringLiteral("a.com\r\n1.2.3.4/24\rc.org"),
         {QStringLiteral("a.com"), QStringLiteral("1.2.3.4/24"), QStringLiteral("c.org")}},
        {QStringLiteral("\t\u00a0x.ru\ufeff\n \n"), {QStringLiteral("x.ru")}},
        {QString(), {}},
        {QStringLiteral("\n\n"), {}},
    };
    for (const auto &[answer, rules] : cases)
        EXPECT_EQ(splitRules(answer), rules) << answer.toStdString();
}

TEST(SettingsInput, CoreVersionIsTheLastNumberOrTheWholeText)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {QStringLiteral("Xray-core v1.8.24"), QStringLiteral("1.8.24")},
        {QStringLiteral("Xray 1.8.4 (Xray, Penetrates Everything.) go1.21 linux/amd64 v25.1.30"),
         QStringLiteral("25.1.30")},
        {QStringLiteral("custom build"), QStringLiteral("custom build")},
        {QString(), QString()},
    };
    for (const auto &[text, number] : cases)
        EXPECT_EQ(coreVersionNumber(text), number) << text.toStdString();
}

TEST(SettingsInput, HostOfTheCheckAddress)
{
    EXPECT_EQ(urlHost(QStringLiteral("https://www.gstatic.com/generate_204")), QStringLiteral("www.gstatic.com"));
    EXPECT_EQ(urlHost(QStringLiteral("http://1.1.1.1:8080/x")), QStringLiteral("1.1.1.1"));
    EXPECT_EQ(urlHost(QStringLiteral("http://exa mple.com/")), QString());
    EXPECT_EQ(urlHost(QStringLiteral("not an address")), QString());
}

TEST(SettingsInput, DnsPresetNamesAndCustomAddresses)
{
    EXPECT_EQ(dnsName(QStringLiteral("https://1.1.1.1/dns-query")), QStringLiteral("Cloudflare"));
    EXPECT_EQ(dnsName(QStringLiteral("https://94.140.14.14/dns-query")), QStringLiteral("AdGuard"));
    EXPECT_EQ(dnsName(QStringLiteral("https://1.1.1.1/dns-query/")), QStringLiteral("Свой"));
    EXPECT_EQ(dnsName(QStringLiteral("https://dns.example.net/dns-query")), QStringLiteral("Свой"));
    ASSERT_EQ(dnsPresets().size(), 4U);
    EXPECT_EQ(dnsPresets()[2].second, QStringLiteral("Quad9"));
}

}  // namespace
}  // namespace zevi
