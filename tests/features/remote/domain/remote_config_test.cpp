/*
 * Tests RemoteConfig::parse, compareVersions and the matches and active checks of announcements
 * and pushes. Inside well-formed records, parse is lenient. A numeric id becomes text, fractional
 * times and rollout are truncated, list entries that are not objects are skipped, and a platforms
 * entry that is not an object is dropped. Missing fields take defaults, such as rollout 100 and
 * the push title "zevi". A record of the wrong container kind, or a field of the wrong scalar
 * type, makes the whole document fail. The matching tests always use platform "linux" and a fixed
 * current time.
 */
#include "features/remote/domain/remote_config.h"

#include <gtest/gtest.h>

#include <optional>

namespace zevi {
namespace {

TEST(RemoteConfigTest, ReadsEveryRecordWithItsDefaultsAndTextForms)
{
    const auto config = RemoteConfig::parse(QStringLiteral(R"({
        "announcement": {"id": 7, "text": "Плановые работы", "kind": "warning", "until": 2000.9,
                         "from": null, "platforms": ["linux", 5], "maxVersion": "1.6.0"},
        "platforms": {
            "linux": {"version": "1.7.0", "minVersion": "1.5.0", "url": "https://x/{abi}", "notes": "n",
                      "sha256": "ab", "rollout": 25.7},
            "android": {"version": "2.0"},
            "ios": "not a release"
        },
        "flags": {"anything": 1},
        "pushes": [
            {"id": "p1", "text": "t", "url": "https://y", "at": 100, "until": 200, "provider": "acme"},
            "skipped",
            {"title": null}
        ],
        "providers": [{"id": "acme", "domains": ["d1", "d2"]}, 3, {}]
    })"));
    ASSERT_TRUE(config);

    ASSERT_TRUE(config->announcement);
    // The id 7 becomes "7" and until 2000.9 truncates to 2000. The null from reads as no start,
    // the number 5 in platforms becomes "5", and kind "warning" sets warning.
    EXPECT_EQ(*config->announcement, (RemoteAnnouncement{.id = "7", .text = "Плановые работы", .warning = true,
                                                         .until = 2000, .from = std::nullopt,
                                                         .platforms = {"linux", "5"}, .maxVersion = "1.6.0"}));

    // ios, whose value is a plain string, is left out, so only linux and android remain.
    ASSERT_EQ(config->platforms.size(), 2u);
    EXPECT_EQ(config->platforms.at("linux"), (RemoteRelease{.version = "1.7.0", .minVersion = "1.5.0",
                                                            .url = "https://x/{abi}", .notes = "n", .sha256 = "ab",
                                                            .rollout = 25}));
    // android gives no rollout and so gets 100, meaning every client.
    EXPECT_EQ(config->platforms.at("android").rollout, 100);

    // The string "skipped" is dropped, but {"title": null} still yields a push, one equal to a
    // default RemotePush.
    ASSERT_EQ(config->pushes.size(), 2);
    // The first push gives no title and gets "zevi".
    EXPECT_EQ(config->pushes[0], (RemotePush{.id = "p1", .title = "zevi", .text = "t", .url = "https://y", .at = 100,
                                             .until = 200, .provider = "acme"}));
    EXPECT_EQ(config->pushes[1], RemotePush{});

    // The number 3 is skipped, while {} is kept with an empty id and no domains.
    ASSERT_EQ(config->providers.size(), 2);
    EXPECT_EQ(config->providers[0].id, "acme");
    EXPECT_EQ(config->providers[0].domains, (QStringList{"d1", "d2"}));
    EXPECT_EQ(config->providers[1].id, "");
    EXPECT_TRUE(config->providers[1].domains.isEmpty());
}

TEST(RemoteConfigTest, AnEmptyObjectIsTheEmptyConfiguration)
{
    const auto config = RemoteConfig::parse(QStringLiteral(" {} "));
    ASSERT_TRUE(config);
    EXPECT_TRUE(config->platforms.empty());
    EXPECT_FALSE(config->announcement);
    EXPECT_TRUE(config->pushes.isEmpty());
    EXPECT_TRUE(config->providers.isEmpty());
}

// Gives depth opening brackets followed by as many closing ones, so nested(2) is "[[]]".
QString nested(int depth)
{
    return QString(depth, QLatin1Char('[')) + QString(depth, QLatin1Char(']'));
}

TEST(RemoteConfigTest, RejectsAnInvalidDocumentAsAWhole)
{
    // Each case is wrong at one spot only. In the release case ios {} is valid and in the push
    // case the first push is valid, so a single bad entry is enough to fail the whole document.
    // Nesting 300 levels deep is refused even inside flags, whose contents are otherwise free.
    const struct {
        const char *why;
        QString text;
    } cases[] = {
        {"not JSON", R"({"pushes": [)"},
        {"an array", "[]"},
        {"a string", R"("{}")"},
        {"null", "null"},
        {"announcement not an object", R"({"announcement": "hello"})"},
        {"platforms an array", R"({"platforms": [{"version": "1"}]})"},
        {"flags an array", R"({"flags": [true]})"},
        {"pushes an object", R"({"pushes": {"id": "p"}})"},
        {"providers a string", R"({"providers": "acme"})"},
        {"announcement until as text", R"({"announcement": {"until": "2000"}})"},
        {"announcement from a boolean", R"({"announcement": {"from": true}})"},
        {"announcement platforms a string", R"({"announcement": {"platforms": "linux"}})"},
        {"release rollout as text", R"({"platforms": {"ios": {}, "linux": {"rollout": "50"}}})"},
        {"second push at as text", R"({"pushes": [{"at": 1}, {"at": "1"}]})"},
        {"push until an object", R"({"pushes": [{"until": {}}]})"},
        {"push platforms an object", R"({"pushes": [{"platforms": {"linux": true}}]})"},
        {"provider domains a string", R"({"providers": [{"id": "a", "domains": "d1"}]})"},
        {"nested too deep", R"({"flags": {"x": )" + nested(300) + "}}"},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(RemoteConfig::parse(c.text)) << c.why;
}

TEST(RemoteConfigTest, ComparesVersionsByTheirFirstThreeNumbers)
{
    const struct {
        const char *a;
        const char *b;
        int sign;
    } cases[] = {
        {"1.6.0", "1.6", 0},
        {"1.6.0", "1.6.0", 0},
        {"1.10.0", "1.9.9", 1},
        {"1.9.9", "1.10.0", -1},
        {"2", "1.99.99", 1},
        {"1.6.0.5", "1.6.0", 0},
        {"1.6.0-beta", "1.6.0", 0},
        {"1.6.1-beta", "1.6.0", 0},
        {"1.x.3", "1.0.3", 0},
        {"", "0.0.0", 0},
        {"", "0.0.1", -1},
        {"1.5.0", "1.6.0", -1},
        {"99999999999999999999999.0", "1.0", 1},
    };
    for (const auto &c : cases) {
        const int result = compareVersions(QString::fromUtf8(c.a), QString::fromUtf8(c.b));
        // The result is reduced to -1, 0 or 1. Missing parts count as 0, so "1.6" equals "1.6.0".
        // Parts past the third are ignored. A part that is not a plain number, such as "x" or
        // "1-beta", reads as 0. An overlong number still compares greater.
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << " vs " << c.b;
    }
    // 3 is 10 minus 7, the difference at the first unequal part, so callers can get values beyond
    // 1.
    EXPECT_EQ(compareVersions("1.10.0", "1.7.0"), 3);
}

TEST(RemoteConfigTest, AnnouncementMatchesPlatformAndVersion)
{
    const struct {
        QStringList platforms;
        QString maxVersion;
        QString version;
        bool matches;
    } cases[] = {
        {{}, "", "1.6.0", true},
        {{"linux"}, "", "1.6.0", true},
        {{"android", "ios"}, "", "1.6.0", false},
        {{}, "1.6.0", "1.6.0", true},
        {{}, "1.7", "1.6.0", true},
        {{}, "1.5.0", "1.6.0", false},
        {{}, "1.5.0", "", true},
        {{"linux"}, "1.5.0", "1.6.0", false},
    };
    for (const auto &c : cases) {
        const RemoteAnnouncement announcement{.platforms = c.platforms, .maxVersion = c.maxVersion};
        // An empty platforms list matches every platform, and maxVersion is inclusive, so "1.7"
        // admits 1.6.0. An empty client version passes any maximum. Both conditions must hold,
        // which is why linux with max 1.5.0 fails for 1.6.0.
        EXPECT_EQ(announcement.matches("linux", c.version), c.matches)
            << c.platforms.join(',').toStdString() << " max " << c.maxVersion.toStdString() << " client "
            << c.version.toStdString();
    }
}

TEST(RemoteConfigTest, AnnouncementIsActiveFromItsStartUntilBeforeItsEnd)
{
    const qint64 now = 1'700'000'000;
    const struct {
        std::optional<qint64> from;
        std::optional<qint64> until;
        bool active;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {now, std::nullopt, true},
        {now + 1, std::nullopt, false},
        {std::nullopt, now + 1, true},
        {std::nullopt, now, false},
        {now - 10, now + 10, true},
        {now - 10, now - 1, false},
    };
    for (const auto &c : cases) {
        const RemoteAnnouncement announcement{.until = c.until, .from = c.from};
        // from is inclusive and until is exclusive: a start of now is active and an end of now is
        // not.
        EXPECT_EQ(announcement.active(now), c.active)
            << "from " << c.from.value_or(-1) << " until " << c.until.value_or(-1);
    }
}

TEST(RemoteConfigTest, PushMatchesTimePlatformVersionAndProvider)
{
    const qint64 now = 1'700'000'000;
    const struct {
        const char *why;
        RemotePush push;
        QStringList providerIds;
        bool matches;
    } cases[] = {
        {"everybody", {}, {}, true},
        {"starts now", {.at = now}, {}, true},
        {"not yet", {.at = now + 1}, {}, false},
        {"ends later", {.until = now + 1}, {}, true},
        {"ended now", {.until = now}, {}, false},
        {"for linux", {.platforms = {"android", "linux"}}, {}, true},
        {"for others", {.platforms = {"android"}}, {}, false},
        {"up to this version", {.maxVersion = "1.6.0"}, {}, true},
        {"older clients only", {.maxVersion = "1.5.9"}, {}, false},
        {"our provider", {.provider = "acme"}, {"other", "acme"}, true},
        {"another provider", {.provider = "acme"}, {"other"}, false},
        {"provider, none recognised", {.provider = "acme"}, {}, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.push.matches("linux", "1.6.0", c.providerIds, now), c.matches) << c.why;
}

}  // namespace
}  // namespace zevi
