// What the desktop shows of a link a phone sent: recognisable, never the secret part.

#include "features/subscription/domain/import_preview.h"

#include <gtest/gtest.h>

TEST(MaskedImportText, ShowsHostsAndSchemesOnly)
{
    struct Case {
        const char *text;
        const char *shown;
    };
    const Case cases[] = {
        {"", ""},
        {"  \n ", ""},
        {"https://sub.example.com/api/sub/SECRETTOKEN", "sub.example.com/••••••"},
        {" http://10.0.0.5:2096/s/SECRET?x=1 ", "10.0.0.5/••••••"},
        {"vless://11111111-2222-3333-4444-555555555555@de.example.com:443?type=tcp&security=reality&pbk=PUB#Германия",
         "vless://de.example.com"},
        {"VLESS://id@1.2.3.4:80", "vless://1.2.3.4"},
        {"trojan://not a link at all", "trojan://••••••"},
        {"vless://id@1.2.3.4:80\nvless://id@5.6.7.8:80\r\n\r\nss://garbage", "vless://1.2.3.4 и ещё 2"},
        {"zevi://add/https://sub.example.com/SECRET", "sub.example.com/••••••"},
        {"happ://install-config?url=https%3A%2F%2Fsub.example.com%2Fs%3Fk%3DSECRET", "sub.example.com/••••••"},
        {"{\"outbounds\": [{\"protocol\": \"vless\"}]}", "Конфигурация JSON"},
        {"just some words SECRET", "••••••"},
    };
    for (const Case &c : cases) {
        const QString shown = zevi::maskedImportText(QString::fromUtf8(c.text));
        EXPECT_EQ(shown, QString::fromUtf8(c.shown)) << c.text;
        EXPECT_FALSE(shown.contains(QStringLiteral("SECRET"))) << c.text;
    }
}
