// Storage on a temporary home: what a first start finds, what survives a round trip, and that
// unreadable data is neither fatal nor lost.

#include "core/storage/storage.h"

#include "platform/app_paths.h"
#include "platform/atomic_file.h"
#include "platform/preference_store.h"
#include "support/file_helpers.h"
#include "support/temporary_home.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include <sys/stat.h>

namespace zevi {
namespace {

using test::fileMode;
using test::putFile;

// QCoro::waitFor never returns when the task throws, so failures are caught inside a task.
template<typename T>
std::exception_ptr failureOf(QCoro::Task<T> task)
{
    std::exception_ptr failure;
    QCoro::waitFor([](QCoro::Task<T> task, std::exception_ptr &failure) -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
    }(std::move(task), failure));
    return failure;
}

QString subscriptionsFile()
{
    return applicationSupportDir() + "/subscriptions.json";
}

AppSettings proxyOnlyDefaults()
{
    AppSettings settings;
    settings.proxyMode = ProxyMode::proxyOnly;
    return settings;
}

// Two subscriptions in their stored form, one server edited by the user.
const QByteArray kStoredList =
    R"([{"id":"1700000000000","url":"https://panel.example/sub/abc","title":"Panel",)"
    R"("info":{"u":1,"d":2,"t":3000,"e":4102444800},"at":1700000000123,"announce":"Привет",)"
    R"("support":null,"web":"https://panel.example","hours":12,"routing":null,"manual":false,)"
    R"("servers":["vless://uuid@a.b:443?type=ws#X","trojan://pw@c.d:8443#Y"],)"
    R"("params":{"providerid":"p1"},)"
    R"("ov":{"vless|a.b|443|ws|X":{"name":"Home","outbound":{"protocol":"vless",)"
    R"("settings":{"vnext":[{"address":"new.host","port":9443}]}}}}},)"
    R"({"id":"manual","url":"","title":"Добавлено вручную","info":{"u":0,"d":0,"t":0,"e":0},)"
    R"("at":null,"announce":null,"support":null,"web":null,"hours":null,"routing":null,"manual":true,)"
    R"("servers":["trojan://pw@e.f:443#Z"],"params":{},"ov":{}}])";

TEST(Storage, AFirstStartFindsNothingAndProxyOnlyDefaults)
{
    test::TemporaryHome home;
    const Storage storage;

    EXPECT_TRUE(QCoro::waitFor(storage.loadSubscriptions()).empty());
    EXPECT_EQ(QCoro::waitFor(storage.loadSelected()), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(storage.loadSettings()), proxyOnlyDefaults());
    EXPECT_FALSE(QFileInfo::exists(home.dataHome())) << "reading must create nothing";
    EXPECT_FALSE(QFileInfo::exists(home.configHome())) << "reading must create nothing";
}

TEST(Storage, SubscriptionsSurviveARoundTripWithTheUsersEdits)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), kStoredList);
    const Storage storage;

    const auto list = QCoro::waitFor(storage.loadSubscriptions());
    ASSERT_EQ(list.size(), 2u);
    const Subscription &panel = list[0];
    EXPECT_EQ(panel.id, "1700000000000");
    EXPECT_EQ(panel.title, "Panel");
    EXPECT_EQ(panel.userInfo.total, 3000);
    EXPECT_EQ(panel.updatedAt, QDateTime::fromMSecsSinceEpoch(1700000000123));
    EXPECT_EQ(panel.announce, "Привет");
    EXPECT_EQ(panel.updateHours, 12);
    EXPECT_EQ(panel.params.raw("providerid"), "p1");
    ASSERT_EQ(panel.servers.size(), 2u);
    EXPECT_EQ(panel.servers[0].id(), "vless|a.b|443|ws|X") << "an edited server keeps its identity";
    EXPECT_EQ(panel.servers[0].address, "new.host");
    EXPECT_EQ(panel.servers[0].port, 9443);
    EXPECT_EQ(panel.servers[0].name(), "Home");
    EXPECT_EQ(panel.servers[1].address, "c.d");
    EXPECT_TRUE(list[1].manual);
    EXPECT_EQ(list[1].title, "Добавлено вручную");

    QCoro::waitFor(storage.saveSubscriptions(list));
    EXPECT_EQ(readFile(subscriptionsFile()), kStoredList) << "compact, in order, edits stored by their key";
    EXPECT_FALSE(QFileInfo::exists(keptAsidePath(subscriptionsFile())));
}

TEST(Storage, TheSavedFileIsPrivateEvenWhenItWasNot)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), "[]", 0644);
    const Storage storage;

    QCoro::waitFor(storage.saveSubscriptions({Subscription{.id = "1", .title = "t", .url = "u"}}));
    EXPECT_EQ(fileMode(subscriptionsFile()), 0600);
    EXPECT_EQ(QCoro::waitFor(storage.loadSubscriptions()).size(), 1u);

    QCoro::waitFor(storage.saveSubscriptions({}));
    EXPECT_EQ(readFile(subscriptionsFile()), QByteArray("[]"));
    EXPECT_EQ(QDir(applicationSupportDir()).entryList(QDir::Files | QDir::Hidden), QStringList{"subscriptions.json"});
}

// ---- the cache of what parsing the links derives ----

QString serverCacheFile()
{
    return cacheDir() + "/servers.cache";
}

// Every server as the screens and the connection see it.
void expectSameServers(const std::vector<Subscription> &actual, const std::vector<Subscription> &expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t s = 0; s < actual.size(); ++s) {
        ASSERT_EQ(actual[s].servers.size(), expected[s].servers.size());
        for (size_t i = 0; i < actual[s].servers.size(); ++i) {
            const Server &a = actual[s].servers[i];
            const Server &e = expected[s].servers[i];
            EXPECT_EQ(a.source, e.source);
            EXPECT_EQ(a.id(), e.id());
            EXPECT_EQ(std::tie(a.remark, a.protocol, a.address, a.port, a.network, a.security),
                      std::tie(e.remark, e.protocol, e.address, e.port, e.network, e.security));
            EXPECT_EQ(a.outbound(), e.outbound()) << a.source.toStdString();
        }
    }
}

TEST(StorageCache, ServersReadThroughTheCacheAreThoseTheirLinksGive)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), kStoredList);
    const Storage storage;
    const auto parsed = QCoro::waitFor(storage.loadSubscriptions());
    ASSERT_TRUE(QFileInfo::exists(serverCacheFile())) << "the first load leaves the cache for the next";
    EXPECT_EQ(fileMode(serverCacheFile()), 0600) << "it holds the links, secrets included";

    const auto cached = QCoro::waitFor(storage.loadSubscriptions());
    expectSameServers(cached, parsed);
    EXPECT_EQ(cached[0].servers[0].address, "new.host") << "the user's edit still goes on top";
    EXPECT_EQ(readFile(subscriptionsFile()), kStoredList) << "the subscriptions file stays as it was";
}

TEST(StorageCache, ALinkChangedInTheFileIsReadFromTheFile)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), kStoredList);
    const Storage storage;
    QCoro::waitFor(storage.saveSubscriptions(QCoro::waitFor(storage.loadSubscriptions())));

    // Another writer (the background task, an older version) changes a link behind our back.
    QByteArray changed = kStoredList;
    changed.replace("trojan://pw@c.d:8443#Y", "trojan://pw@c.d:9443?type=ws#Y");
    putFile(subscriptionsFile(), changed);
    const auto list = QCoro::waitFor(storage.loadSubscriptions());
    ASSERT_EQ(list[0].servers.size(), 2u);
    EXPECT_EQ(list[0].servers[1].id(), "trojan|c.d|9443|ws|Y");
    EXPECT_EQ(list[0].servers[1].source, "trojan://pw@c.d:9443?type=ws#Y");
}

class DamagedServerCache : public testing::TestWithParam<const char *> {};

TEST_P(DamagedServerCache, IsIgnoredAndTheLinksParsedAgain)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), kStoredList);
    const Storage storage;
    const auto parsed = QCoro::waitFor(storage.loadSubscriptions());
    const QByteArray whole = readFile(serverCacheFile()).value_or(QByteArray());
    ASSERT_FALSE(whole.isEmpty());

    const std::string damage = GetParam();
    QByteArray broken;
    if (damage == "truncated")
        broken = whole.left(whole.size() - 7);
    else if (damage == "other byte order") {
        broken = whole;
        std::reverse(broken.begin(), broken.begin() + 4);
    } else if (damage == "a length past the end")
        broken = whole.left(whole.size() / 2) + QByteArray(8, '\xff');
    else
        broken = QByteArray(damage.c_str());
    putFile(serverCacheFile(), broken);
    expectSameServers(QCoro::waitFor(storage.loadSubscriptions()), parsed);
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedServerCache,
                         testing::Values("", "not a cache", "truncated", "other byte order", "a length past the end"));

struct UnreadableCase {
    const char *name;
    QByteArray content;
    bool keptAside;
};

class UnreadableSubscriptions : public testing::TestWithParam<UnreadableCase> {};

TEST_P(UnreadableSubscriptions, GiveAnEmptyListAndKeepTheContentForTheUser)
{
    test::TemporaryHome home;
    putFile(subscriptionsFile(), GetParam().content, 0644);
    const Storage storage;

    EXPECT_TRUE(QCoro::waitFor(storage.loadSubscriptions()).empty());
    EXPECT_EQ(readFile(subscriptionsFile()), GetParam().content) << "loading never rewrites the file";
    if (!GetParam().keptAside) {
        EXPECT_FALSE(QFileInfo::exists(keptAsidePath(subscriptionsFile())));
        return;
    }
    EXPECT_EQ(fileMode(keptAsidePath(subscriptionsFile())), 0600);

    // The next save replaces the file, but the user's data stays at hand.
    QCoro::waitFor(storage.saveSubscriptions({}));
    EXPECT_EQ(readFile(keptAsidePath(subscriptionsFile())), GetParam().content);
}

INSTANTIATE_TEST_SUITE_P(
    Storage, UnreadableSubscriptions,
    testing::Values(
        UnreadableCase{"EmptyArray", "[]", false},
        UnreadableCase{"EmptyFile", "", false},
        UnreadableCase{"ObjectInsteadOfArray", R"({"id":"1","url":"u","title":"t","info":{},"servers":[]})", true},
        UnreadableCase{"HalfWritten", kStoredList.left(kStoredList.size() / 2), true},
        UnreadableCase{"NotJson", "\x01\xfe not json at all", true},
        UnreadableCase{"ElementNotAnObject", "[1]", true},
        // One record without "title" spoils the whole file, the good one included.
        UnreadableCase{"OneRecordWithoutTitle",
                       R"([{"id":"1","url":"u","title":"t","info":{},"servers":[]},)"
                       R"({"id":"2","url":"u","info":{},"servers":[]}])",
                       true},
        UnreadableCase{"WrongTypeInARecord", R"([{"id":1,"url":"u","title":"t","info":{},"servers":[]}])", true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Storage, AFileThatCannotBeReadAtAllIsMovedAside)
{
    test::TemporaryHome home;
    // A directory in the file's place: opening works, reading does not.
    ASSERT_TRUE(QDir().mkpath(subscriptionsFile() + "/inner"));
    const Storage storage;

    EXPECT_TRUE(QCoro::waitFor(storage.loadSubscriptions()).empty());
    EXPECT_TRUE(QFileInfo(keptAsidePath(subscriptionsFile()) + "/inner").isDir());
    QCoro::waitFor(storage.saveSubscriptions({}));
    EXPECT_EQ(readFile(subscriptionsFile()), QByteArray("[]"));
}

TEST(Storage, SavingNoSelectionRemovesIt)
{
    test::TemporaryHome home;
    const Storage storage;

    QCoro::waitFor(storage.saveSelected(QStringLiteral("vless|a.b|443|ws|X")));
    EXPECT_EQ(QCoro::waitFor(storage.loadSelected()), "vless|a.b|443|ws|X");
    QCoro::waitFor(storage.saveSelected(std::nullopt));
    EXPECT_EQ(QCoro::waitFor(storage.loadSelected()), std::nullopt);
    EXPECT_FALSE(PreferenceStore().contains("selected"));
}

TEST(Storage, SettingsRoundTripAndAStoredTunStaysTun)
{
    test::TemporaryHome home;
    const Storage storage;

    AppSettings changed;
    changed.mtu = 1400;
    changed.directRules = {"a.com", "10.0.0.0/8"};
    changed.theme = ThemeSetting::light;
    QCoro::waitFor(storage.saveSettings(changed));
    EXPECT_EQ(QCoro::waitFor(storage.loadSettings()), changed);
    EXPECT_EQ(PreferenceStore().text("settings"), fromStd(dumpJson(changed.toJson())));

    PreferenceStore().setText("settings", R"({"proxyMode":"tun"})");
    EXPECT_EQ(QCoro::waitFor(storage.loadSettings()).proxyMode, ProxyMode::tun);
    PreferenceStore().setText("settings", "{}");
    EXPECT_EQ(QCoro::waitFor(storage.loadSettings()), AppSettings{}) << "an empty object is all record defaults";
}

TEST(Storage, BrokenSettingsGiveProxyOnlyDefaults)
{
    test::TemporaryHome home;
    const Storage storage;
    for (const char *broken : {"not json", "[]", "\"text\"", R"({"mtu":"1500","proxyMode":"tun"})"}) {
        SCOPED_TRACE(broken);
        PreferenceStore().setText("settings", broken);
        EXPECT_EQ(QCoro::waitFor(storage.loadSettings()), proxyOnlyDefaults());
    }
}

TEST(Storage, DeviceHeadersAreStoredAsGivenBesideTheOtherKeys)
{
    test::TemporaryHome home;
    const Storage storage;
    QCoro::waitFor(storage.saveSelected(QStringLiteral("x")));

    Json headers = Json::object();
    headers["ua"] = "zevi/1.6.0";
    headers["hwid"] = "abc";
    headers["os"] = "Linux";
    headers["ver"] = nullptr;
    headers["model"] = nullptr;
    QCoro::waitFor(storage.saveDeviceHeaders(headers));

    EXPECT_EQ(PreferenceStore().text("device_headers"),
              R"({"ua":"zevi/1.6.0","hwid":"abc","os":"Linux","ver":null,"model":null})");
    EXPECT_EQ(QCoro::waitFor(storage.loadSelected()), "x");
}

TEST(Storage, FailuresToWriteReachTheCaller)
{
    test::TemporaryHome home;
    // Both homes are plain files: no directory can be made below them.
    putFile(home.dataHome(), "");
    putFile(home.configHome(), "");
    const Storage storage;

    const auto expectStorageError = [](std::exception_ptr failure) {
        ASSERT_TRUE(failure);
        EXPECT_THROW(std::rethrow_exception(failure), StorageError);
    };
    expectStorageError(failureOf(storage.saveSubscriptions({})));
    expectStorageError(failureOf(storage.saveSelected(QStringLiteral("x"))));
    expectStorageError(failureOf(storage.saveSelected(std::nullopt)));
    expectStorageError(failureOf(storage.saveSettings(AppSettings{})));
    expectStorageError(failureOf(storage.saveDeviceHeaders(Json::object())));
}

}  // namespace
}  // namespace zevi
