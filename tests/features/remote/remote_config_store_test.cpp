#include "features/remote/remote_config_store.h"

#include "support/temporary_home.h"

#include <QTimer>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <coroutine>
#include <string>
#include <stdexcept>
#include <variant>

namespace zevi {
namespace {

const QString kFirst = QStringLiteral(R"({"providers": [{"id": "first", "domains": ["aa"]}]})");
const QString kSecond = QStringLiteral(R"({"announcement": {"id": "a2"},
    "providers": [{"id": "second", "domains": ["bb"]}]})");

class RemoteConfigStoreTest : public ::testing::Test {
protected:
    void SetUp() override { Providers::setList({}); }
    void TearDown() override { Providers::setList({}); }

    QStringList currentProviderIds() const
    {
        QStringList ids;
        for (const RemoteProvider &provider : Providers::list())
            ids.append(provider.id);
        return ids;
    }

    test::TemporaryHome home;
    PreferenceStore preferences{home.path() + "/preferences.json"};
    RemoteConfigStore store{preferences};
};

TEST_F(RemoteConfigStoreTest, KeepsTheTextAsDownloadedAndTakesItsProviders)
{
    const RemoteConfig saved = store.save(kFirst);
    EXPECT_EQ(saved.providers.size(), 1);
    EXPECT_EQ(preferences.text("remote_config_cache"), kFirst);
    EXPECT_EQ(currentProviderIds(), QStringList{"first"});

    Providers::setList({});
    const auto cached = RemoteConfigStore(preferences).cached();
    ASSERT_TRUE(cached);
    ASSERT_EQ(cached->providers.size(), 1);
    EXPECT_EQ(cached->providers[0].domains, QStringList{"aa"});
    EXPECT_EQ(currentProviderIds(), QStringList{"first"});
}

TEST_F(RemoteConfigStoreTest, AnInvalidTextChangesNothing)
{
    store.save(kFirst);
    EXPECT_THROW(store.save(R"({"pushes": {"id": "p"}, "providers": [{"id": "bad"}]})"), InvalidRemoteConfigError);
    EXPECT_EQ(preferences.text("remote_config_cache"), kFirst);
    EXPECT_EQ(currentProviderIds(), QStringList{"first"});
}

TEST_F(RemoteConfigStoreTest, NothingCachedWhenAbsentOrUnreadable)
{
    EXPECT_FALSE(store.cached());
    store.save(kFirst);
    preferences.setText("remote_config_cache", R"({"providers": {"id": "bad"}})");
    EXPECT_FALSE(store.cached());
    EXPECT_EQ(currentProviderIds(), QStringList{"first"});
}

// Resumes its coroutine on the next turn of the event loop. Awaited as a named variable: g++ 12
// may destroy a temporary awaiter twice.
struct NextTurn {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> coroutine) { QTimer::singleShot(0, [coroutine] { coroutine.resume(); }); }
    void await_resume() const noexcept {}
};

// A download that answers on a later turn of the event loop, or fails there.
QCoro::Task<QString> download(std::variant<QString, std::runtime_error> answer)
{
    NextTurn later;
    co_await later;
    if (const auto *error = std::get_if<std::runtime_error>(&answer))
        throw *error;
    co_return std::get<QString>(answer);
}

// The failure's message. Not an exception_ptr: a task that co_returns one is taken as having thrown.
using FetchOutcome = std::variant<RemoteConfig, std::string>;

// QCoro::waitFor never returns when the task throws, so a failure is turned into a value.
FetchOutcome settle(QCoro::Task<RemoteConfig> task)
{
    auto wrap = [](QCoro::Task<RemoteConfig> pending) -> QCoro::Task<FetchOutcome> {
        try {
            co_return co_await std::move(pending);
        } catch (const std::exception &error) {
            co_return std::string(error.what());
        }
    };
    return QCoro::waitFor(wrap(std::move(task)));
}

TEST_F(RemoteConfigStoreTest, FetchTriesTheSecondAddressOnlyWhenTheFirstFails)
{
    const RemoteConfigAddresses addresses{QUrl("https://one.test/config.json"), QUrl("https://two.test/c.json")};
    const std::runtime_error unreachable("unreachable");
    const struct {
        const char *why;
        std::variant<QString, std::runtime_error> primary;
        std::variant<QString, std::runtime_error> secondary;
        QList<QUrl> asked;
        std::optional<QString> providerAfter;  // nothing: the fetch fails
    } cases[] = {
        {"first answers", kSecond, unreachable, {addresses.primary}, "second"},
        {"first fails", unreachable, kSecond, {addresses.primary, addresses.secondary}, "second"},
        {"both fail", unreachable, unreachable, {addresses.primary, addresses.secondary}, std::nullopt},
        {"first answers nonsense", QString("<html>"), kSecond, {addresses.primary}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        store.save(kFirst);
        QList<QUrl> asked;
        TextGetter getText = [&](const QUrl &url) {
            asked.append(url);
            return download(url == addresses.primary ? c.primary : c.secondary);
        };

        const FetchOutcome outcome = settle(fetchRemoteConfig(getText, store, addresses));

        EXPECT_EQ(asked, c.asked);
        if (c.providerAfter) {
            ASSERT_TRUE(std::holds_alternative<RemoteConfig>(outcome));
            EXPECT_EQ(std::get<RemoteConfig>(outcome).announcement->id, "a2");
            EXPECT_EQ(preferences.text("remote_config_cache"), kSecond);
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(outcome));
            EXPECT_EQ(preferences.text("remote_config_cache"), kFirst);
        }
        EXPECT_EQ(currentProviderIds(), QStringList{c.providerAfter.value_or("first")});
    }
}

TEST(RemoteConfigAddressesTest, TheMakersAddressesAreHttpsWithTheirFixedPaths)
{
    const RemoteConfigAddresses addresses = RemoteConfigAddresses::standard();
    EXPECT_EQ(addresses.primary.scheme(), "https");
    EXPECT_EQ(addresses.primary.path(), "/config.json");
    EXPECT_EQ(addresses.secondary.scheme(), "https");
    EXPECT_EQ(addresses.secondary.path(), "/__korrin/zevi-config.json");
    EXPECT_FALSE(addresses.primary.host().isEmpty());
    EXPECT_NE(addresses.primary.host(), addresses.secondary.host());
}

}  // namespace
}  // namespace zevi
