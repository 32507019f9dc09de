// The tray menu follows the controller and acts through it.

#include "controller/controller_fixture.h"
#include "ui/tray_icon.h"

namespace zevi::test {
namespace {

class TrayIconTest : public ControllerTest {
protected:
    void SetUp() override
    {
        Subscription subscription;
        subscription.id = QStringLiteral("1");
        subscription.title = QStringLiteral("Мой VPN");
        subscription.url = QStringLiteral("https://panel.example/sub/k");
        subscription.servers.push_back(*parseLink(QStringLiteral("trojan://p@a.example:443#Амстердам")));
        m_storage->subscriptions = {subscription};
        m_tcp.answers[QStringLiteral("a.example:443")] = {30};
        start();
    }

    int windowShown = 0;
    int quitRequested = 0;
};

TEST_F(TrayIconTest, MenuFollowsTheConnection)
{
    TrayIcon tray(controller(), [this] { ++windowShown; }, [this] { ++quitRequested; });
    EXPECT_EQ(tray.toggleAction().text(), QStringLiteral("Подключить"));
    EXPECT_EQ(tray.serverAction().text(), QStringLiteral("Амстердам"));
    EXPECT_FALSE(tray.serverAction().isEnabled());
    EXPECT_TRUE(tray.toolTip().startsWith(QStringLiteral("zevi — Не подключено")));

    tray.toggleAction().trigger();
    ASSERT_TRUE(waitUntil([&] { return !m_backend->started.empty(); }, 3000));
    m_backend->publish({.state = VpnState::connected, .server = QStringLiteral("Амстердам"), .since = m_now});
    EXPECT_EQ(tray.toggleAction().text(), QStringLiteral("Отключить"));
    EXPECT_TRUE(tray.toolTip().startsWith(QStringLiteral("zevi — Подключено")));

    tray.toggleAction().trigger();
    EXPECT_TRUE(waitUntil([&] { return m_backend->stops == 1; }, 3000));

    tray.openAction().trigger();
    tray.quitAction().trigger();
    EXPECT_EQ(windowShown, 1);
    EXPECT_EQ(quitRequested, 1);
}

TEST(TrayIconEmptyTest, NothingToConnectWithoutSubscriptions)
{
    ControllerTest fixture;
    fixture.start();
    TrayIcon tray(fixture.controller(), [] {}, [] {});
    EXPECT_FALSE(tray.toggleAction().isEnabled());
    EXPECT_EQ(tray.serverAction().text(), QStringLiteral("Сервер не выбран"));
}

}  // namespace
}  // namespace zevi::test
