#include "features/subscription/domain/deep_link.h"

#include <gtest/gtest.h>

namespace zevi {
namespace {

struct UnwrapCase {
    const char *label;
    const char *input;
    const char *expected;
};

class DeepLinkUnwrap : public testing::TestWithParam<UnwrapCase> {};

TEST_P(DeepLinkUnwrap, ReturnsPayloadOrInput)
{
    EXPECT_EQ(parseDeepLink(QString::fromUtf8(GetParam().input)), QString::fromUtf8(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeepLinkUnwrap,
    testing::Values(
        UnwrapCase{"AddHttps", "zevi://add/https://sub.example.com/abc", "https://sub.example.com/abc"},
        UnwrapCase{"CapitalSchemeExtraSlashesImport", "ZEVI:///import/vless://id@h.example:443?security=tls#X",
                   "vless://id@h.example:443?security=tls#X"},
        UnwrapCase{"NoSlashAfterAction", "zevi://addhttps://a.example/s", "https://a.example/s"},
        UnwrapCase{"HappInstallConfigEncoded", "happ://install-config?url=https%3A%2F%2Fsub.example.com%2Fs%3Fk%3D1",
                   "https://sub.example.com/s?k=1"},
        UnwrapCase{"IncyEncodedShareLink", "incy://add/vless%3A%2F%2Fid%40h.example%3A443%23%D0%AF",
                   "vless://id@h.example:443#Я"},
        UnwrapCase{"PayloadTrimmed", "  zevi://add/  https://a.example/s \n", "https://a.example/s"},
        UnwrapCase{"BareDomainPayload", "zevi://add/sub.example.com/token", "sub.example.com/token"},
        UnwrapCase{"NotEncodedLeftAlone", "zevi://add/https://a.example/s%3Fx", "https://a.example/s%3Fx"},
        UnwrapCase{"MultiLinePayload", "zevi://import/vless://a@h:1#A\r\nvless://b@h:2#B\nnot a link",
                   "vless://a@h:1#A\r\nvless://b@h:2#B\nnot a link"},
        UnwrapCase{"WebAddressStartingWithAdd", "https://addons.example.com/x", "https://addons.example.com/x"},
        UnwrapCase{"OtherSchemeWithAddAction", "myapp://add/https://a.example", "myapp://add/https://a.example"},
        UnwrapCase{"ShareLinkUnchanged", " \xEF\xBB\xBFtrojan://pw@h:443#T ", "trojan://pw@h:443#T"},
        UnwrapCase{"PlainText", "hello world", "hello world"},
        UnwrapCase{"Empty", "   ", ""}),
    [](const auto &info) { return std::string(info.param.label); });

class DeepLinkBroken : public testing::TestWithParam<const char *> {};

TEST_P(DeepLinkBroken, Raises)
{
    EXPECT_THROW(parseDeepLink(QString::fromUtf8(GetParam())), DeepLinkException);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeepLinkBroken,
                         testing::Values("zevi://add",
                                         "zevi://add/   ",
                                         "zevi://add/two words",
                                         "zevi://add/https%3A%2F%2Fa.example%2F%D0",
                                         "zevi://add/https%3A%2F%2Fa.example%2F%ZZ",
                                         "zevi://remove/https://a.example",
                                         "HAPP:whatever",
                                         "incy://install-config?url=",
                                         "zevi://add/single"));

TEST(DeepLinkException, CarriesTheUserSentence)
{
    const QString sentence = QStringLiteral("Не удалось добавить подписку: ссылка повреждена");
    try {
        parseDeepLink(QStringLiteral("zevi://add"));
        FAIL() << "no exception";
    } catch (const DeepLinkException &e) {
        EXPECT_EQ(e.message(), sentence);
        EXPECT_EQ(QString::fromUtf8(e.what()), sentence);
    }
}

struct ImportableCase {
    const char *input;
    bool importable;
};

class Importable : public testing::TestWithParam<ImportableCase> {};

TEST_P(Importable, Decides)
{
    EXPECT_EQ(isImportable(QString::fromUtf8(GetParam().input)), GetParam().importable) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Cases, Importable,
                         testing::Values(ImportableCase{"", false},
                                         ImportableCase{" \t\n", false},
                                         ImportableCase{"VLESS://x@h:1", true},
                                         ImportableCase{"hy2://pw@h:1", true},
                                         ImportableCase{"happ://add/x", true},
                                         ImportableCase{"HTTPS://sub.example.com/a?b=c", true},
                                         ImportableCase{"http://sub.example.com/a b", false},
                                         ImportableCase{"sub.example.com", true},
                                         ImportableCase{"a.b.c-d.example/path/x?y=1", true},
                                         ImportableCase{"localhost", false},
                                         ImportableCase{"sub.example.com /path", false},
                                         ImportableCase{"exa mple.com", false},
                                         ImportableCase{"ftp://a.example/x", false},
                                         ImportableCase{"just words", false}));

class ShareLinkPrefix : public testing::TestWithParam<ImportableCase> {};

TEST_P(ShareLinkPrefix, Decides)
{
    EXPECT_EQ(looksLikeShareLink(QString::fromUtf8(GetParam().input)), GetParam().importable) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(Cases, ShareLinkPrefix,
                         testing::Values(ImportableCase{"vless://a", true},
                                         ImportableCase{"  VMess://a", true},
                                         ImportableCase{"ss://a", true},
                                         ImportableCase{"socks5://a", true},
                                         ImportableCase{"wg://a", true},
                                         ImportableCase{"wireguard://a", true},
                                         ImportableCase{"hysteria2://a", true},
                                         ImportableCase{"hysteria://a", false},
                                         ImportableCase{"vless:/a", false},
                                         ImportableCase{"https://a", false},
                                         ImportableCase{"xvless://a", false}));

TEST(DeepLink, HandlesHugeInput)
{
    const QString longDomain = QStringLiteral("a.") .repeated(500000) + QStringLiteral("b !");
    const QString longLink = QStringLiteral("zevi://add/https://a.example/") + QString(1000000, QLatin1Char('x'));
    EXPECT_FALSE(isImportable(longDomain));
    EXPECT_EQ(parseDeepLink(longLink).size(), longLink.size() - 11);
}

}  // namespace
}  // namespace zevi
