// The settings screens' typed settings on the controller's fakes: each property written as QML
// writes it is stored under its key, connection settings rebuild a running connection and the
// others do not, refused values store nothing, and a failing autostart or push switch keeps the
// old value and says so.

#include "controller/controller_fixture.h"
#include "ui/settings/settings_actions.h"
#include "ui/settings/user_settings.h"

#include <QMetaProperty>
#include <QSignalSpy>

#include <set>

namespace zevi::test {
namespace {

struct WriteCase {
    const char *property;  // also the stored key
    QVariant value;
    Json stored;
    bool reconnects;
};

void PrintTo(const WriteCase &c, std::ostream *out)
{
    *out << c.property;
}

const std::vector<WriteCase> &writeCases()
{
    static const std::vector<WriteCase> cases = {
        {"autoSelect", true, true, false},
        {"autoConnectOnLaunch", true, true, false},
        {"autoConnectOnBoot", true, true, false},
        {"preferredProtocol", QStringLiteral("vless"), "vless", false},
        {"proxyMode", int(UserSettings::Tun), "tun", true},
        {"systemProxy", false, false, true},
        {"mtu", 1280, 1280, true},
        {"routingMode", int(UserSettings::RuDirect), "ruDirect", true},
        {"directRules", QStringList{QStringLiteral("a.com")}, Json::array({"a.com"}), true},
        {"proxyRules", QStringList{QStringLiteral("b.com")}, Json::array({"b.com"}), true},
        {"blockRules", QStringList{QStringLiteral("c.com")}, Json::array({"c.com"}), true},
        {"torrentDirect", false, false, true},
        {"blockQuic", true, true, true},
        {"sniffing", false, false, true},
        {"domainStrategy", QStringLiteral("AsIs"), "AsIs", true},
        {"fragment", true, true, true},
        {"fragmentLength", QStringLiteral("100-200"), "100-200", true},
        {"fragmentDelay", QStringLiteral("5"), "5", true},
        {"mux", true, true, true},
        {"muxConcurrency", 128, 128, true},
        {"fingerprint", QStringLiteral("firefox"), "firefox", true},
        {"remoteDns", QStringLiteral("https://9.9.9.9/dns-query"), "https://9.9.9.9/dns-query", true},
        {"directDns", QStringLiteral("8.8.8.8"), "8.8.8.8", true},
        {"ipv6", true, true, true},
        {"pingMethod", int(UserSettings::RealDelay), "realDelay", false},
        {"pingUrl", QStringLiteral("http://cp.example.com/generate_204"), "http://cp.example.com/generate_204", false},
        {"sortByPing", true, true, false},
        {"pingOnOpen", true, true, false},
        {"updateOnLaunch", true, true, false},
        {"updateHours", 6, 6, false},
        {"userAgent", QStringLiteral("happ"), "happ", false},
        {"sendHwid", false, false, false},
        {"hwidOverride", QStringLiteral("New=override-2"), "New=override-2", false},
        {"socksPort", 1025, 1025, true},
        {"httpPort", 65535, 65535, true},
        {"allowLan", true, true, true},
        {"logLevel", QStringLiteral("debug"), "debug", true},
        {"theme", int(UserSettings::System), "system", false},
        {"pushEnabled", false, false, false},
        {"statsEnabled", false, false, false},
    };
    return cases;
}

class UserSettingsTest : public ControllerTest {
protected:
    // A running connection through the one server, and the screens' settings on the controller.
    void connectAndShow()
    {
        m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("Германия", "de.example.com")})};
        m_tcp.answers[QStringLiteral("de.example.com:443")] = {40};
        start();
        run(controller().connect());
        m_backend->publish({.state = VpnState::connected, .since = m_now});
        m_actions.setController(&controller());
    }

    UserSettings &settings() { return *m_actions.settings(); }
    Json stored(const char *key) const { return m_storage->settings.toJson().at(key); }
    size_t starts() const { return m_backend->started.size(); }

    SettingsActions m_actions;
};

class UserSettingsWriteTest : public UserSettingsTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(UserSettingsWriteTest, IsStoredAndRebuildsARunningConnectionOnlyWhenItShapesIt)
{
    const WriteCase &c = GetParam();
    connectAndShow();
    const QMetaProperty property = settings().metaObject()->property(settings().metaObject()->indexOfProperty(c.property));
    ASSERT_TRUE(property.isValid() && property.isWritable() && property.hasNotifySignal());
    ASSERT_NE(stored(c.property), c.stored) << "the case must change the setting";
    QSignalSpy notified(&settings(), property.notifySignal());
    const size_t before = starts();

    ASSERT_TRUE(property.write(&settings(), c.value));
    ASSERT_TRUE(waitUntil([&] { return stored(c.property) == c.stored; }, 2000)) << stored(c.property).dump();
    if (c.reconnects) {
        EXPECT_TRUE(waitUntil([&] { return starts() == before + 1; }, 2000));
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(starts(), before + (c.reconnects ? 1 : 0));
    EXPECT_EQ(notified.count(), 1);
    const QVariant shown = property.read(&settings());
    EXPECT_EQ(property.isEnumType() ? QVariant(shown.toInt()) : shown, c.value);
    EXPECT_EQ(notice(), QString());

    // The same value again is no change: nothing is stored, rebuilt or announced.
    m_storage->settings = AppSettings();
    ASSERT_TRUE(property.write(&settings(), c.value));
    QCoreApplication::processEvents();
    EXPECT_EQ(m_storage->settings, AppSettings());
    EXPECT_EQ(starts(), before + (c.reconnects ? 1 : 0));
    EXPECT_EQ(notified.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(EverySetting, UserSettingsWriteTest, ::testing::ValuesIn(writeCases()),
                         [](const auto &info) { return std::string(info.param.property); });

TEST_F(UserSettingsTest, EveryPropertyIsInTheWriteTable)
{
    std::set<std::string> covered;
    for (const WriteCase &c : writeCases())
        covered.insert(c.property);
    const QMetaObject &meta = UserSettings::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        EXPECT_TRUE(covered.count(meta.property(i).name())) << meta.property(i).name();
    EXPECT_EQ(size_t(meta.propertyCount() - meta.propertyOffset()), covered.size());
}

TEST_F(UserSettingsTest, ValuesTheRulesRefuseStoreNothing)
{
    connectAndShow();
    const std::vector<std::pair<const char *, QVariant>> refused = {
        {"mtu", 1279},
        {"mtu", 9001},
        {"mtu", settings().plainNumber(QStringLiteral("15оо"))},
        {"socksPort", 1024},
        {"httpPort", 65536},
        {"muxConcurrency", 0},
        {"muxConcurrency", 129},
        {"pingUrl", QStringLiteral("cp.example.com/generate_204")},
        {"hwidOverride", QStringLiteral("abcdefghi")},
        {"proxyMode", 2},
        {"routingMode", -1},
        {"theme", 3},
    };
    const AppSettings before = m_storage->settings;
    const size_t starts = this->starts();
    for (const auto &[name, value] : refused)
        settings().setProperty(name, value);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_storage->settings, before);
    EXPECT_EQ(controller().settings(), before);
    EXPECT_EQ(this->starts(), starts);
}

TEST_F(UserSettingsTest, RuleListsKeepTheirTrimmedNonBlankLines)
{
    connectAndShow();
    settings().setDirectRules({QStringLiteral("a.com"), QString(), QStringLiteral("   b.com  "), QStringLiteral("c.org\r\nd.net")});
    ASSERT_TRUE(waitUntil([&] { return !m_storage->settings.directRules.isEmpty(); }, 2000));
    EXPECT_EQ(settings().directRules(), (QStringList{"a.com", "b.com", "c.org", "d.net"}));

    settings().setDirectRules({QString()});
    ASSERT_TRUE(waitUntil([&] { return m_storage->settings.directRules.isEmpty(); }, 2000));
    EXPECT_TRUE(settings().directRules().isEmpty());
}

TEST_F(UserSettingsTest, SwitchesWithASystemSideChangeItFirst)
{
    connectAndShow();
    settings().setAutoConnectOnBoot(true);
    settings().setPushEnabled(false);
    const int consents = m_remote->consentUpdates;
    settings().setStatsEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return m_remote->consentUpdates == consents + 1; }, 2000));
    EXPECT_EQ(m_backend->autoBoots, std::vector<bool>{true});
    EXPECT_EQ(m_remote->pushSwitches, std::vector<bool>{false});
    EXPECT_TRUE(m_storage->settings.autoConnectOnBoot);
    EXPECT_FALSE(m_storage->settings.pushEnabled);
    EXPECT_FALSE(m_storage->settings.statsEnabled);
}

struct FailingSwitch {
    const char *property;
    QString banner;
};

class UserSettingsFailureTest : public UserSettingsTest, public ::testing::WithParamInterface<FailingSwitch> {};

// When the system refuses, the setting keeps its old value, the switch shows it and a banner says so.
TEST_P(UserSettingsFailureTest, KeepsTheOldValueAndSaysSo)
{
    const FailingSwitch &c = GetParam();
    connectAndShow();
    m_backend->autoBootFails = true;
    m_remote->pushSwitchFails = true;
    const QMetaProperty property = settings().metaObject()->property(settings().metaObject()->indexOfProperty(c.property));
    const QVariant old = property.read(&settings());
    const Json oldStored = stored(c.property);
    QSignalSpy notified(&settings(), property.notifySignal());

    property.write(&settings(), !old.toBool());
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }, 2000));
    EXPECT_EQ(notice(), c.banner);
    EXPECT_EQ(controller().notifications().current()->kind, NotificationKind::error);
    EXPECT_EQ(stored(c.property), oldStored);
    EXPECT_EQ(property.read(&settings()), old);
    EXPECT_EQ(notified.count(), 0);
    EXPECT_TRUE(m_backend->autoBoots.empty());
    EXPECT_TRUE(m_remote->pushSwitches.empty());
}

INSTANTIATE_TEST_SUITE_P(SideEffects, UserSettingsFailureTest,
                         ::testing::Values(FailingSwitch{"autoConnectOnBoot", QStringLiteral("Не удалось изменить автозапуск")},
                                           FailingSwitch{"pushEnabled", QStringLiteral("Не удалось сохранить настройку")}),
                         [](const auto &info) { return std::string(info.param.property); });

// A save the disk refuses keeps the shown value and says so instead of passing in silence.
TEST_F(UserSettingsTest, AFailedSaveKeepsTheValueAndSaysSo)
{
    connectAndShow();
    m_storage->settingsSaveFails = true;
    const bool old = settings().sniffing();

    settings().setSniffing(!old);
    ASSERT_TRUE(waitUntil([&] { return !notice().isEmpty(); }, 2000));
    EXPECT_EQ(notice(), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз."));
    EXPECT_EQ(settings().sniffing(), old);
    EXPECT_EQ(m_storage->settings.sniffing, old);
}

// The controller announces every second while connected; no setting's signal follows.
TEST_F(UserSettingsTest, ATrafficUpdateAnnouncesNoSetting)
{
    connectAndShow();
    std::vector<std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject &meta = UserSettings::staticMetaObject;
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i)
        spies.push_back(std::make_unique<QSignalSpy>(&settings(), meta.property(i).notifySignal()));
    m_backend->publish({.state = VpnState::connected, .since = m_now, .upTotal = 10, .downTotal = 20});
    for (const auto &spy : spies)
        EXPECT_EQ(spy->count(), 0);
}

}  // namespace
}  // namespace zevi::test
