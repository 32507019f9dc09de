// The controller as the screens see it: the program's bridge is QML's App, its properties follow
// the controller, and the start-up questions wait for the root screen's answers.

#include "controller/controller_fixture.h"
#include "ui/controller_bridge.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace zevi::test {
namespace {

class BridgeTest : public ControllerTest {};

TEST_F(BridgeTest, QmlSeesTheProgramsBridge)
{
    ControllerBridge bridge(&create());
    ControllerBridge::setInstance(&bridge);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Zevi\nQtObject { property var app: App }", QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("app").value<QObject *>(), &bridge);
    EXPECT_EQ(bridge.property("controller").value<AppController *>(), &controller());
}

TEST_F(BridgeTest, FollowsTheControllersServersAndSelection)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a",
                                             {trojan("Германия", "de.example.com"), trojan("Финляндия", "fi.example.com")})};
    ControllerBridge bridge(&create());
    EXPECT_TRUE(bridge.empty());
    EXPECT_FALSE(bridge.ready());
    run(controller().init());
    EXPECT_TRUE(bridge.ready());
    EXPECT_FALSE(bridge.empty());
    EXPECT_EQ(bridge.selectedName(), QStringLiteral("Германия"));

    m_backend->publish({.state = VpnState::connected, .since = m_now, .upTotal = 10, .downTotal = 20,
                        .upSpeed = 1, .downSpeed = 2});
    EXPECT_EQ(bridge.state(), QStringLiteral("connected"));
    EXPECT_EQ(bridge.downTotal(), 20);
    EXPECT_EQ(bridge.since(), double(m_now));
}

struct HintCase {
    ProxyMode mode;
    bool applied;
    VpnState state;
    bool shown;
};

class ManualProxyHint : public ControllerTest, public ::testing::WithParamInterface<HintCase> {};

TEST_P(ManualProxyHint, OnlyWhenConnectedAsProxyWithoutTheDesktopsSettings)
{
    const HintCase row = GetParam();
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("A", "a.example.com")})};
    m_storage->settings.proxyMode = row.mode;
    m_storage->settings.httpPort = 18080;
    m_storage->settings.socksPort = 11080;
    m_backend->proxyApplied = row.applied;
    ControllerBridge bridge(&create());
    run(controller().init());
    m_backend->publish({.state = row.state, .since = m_now});
    EXPECT_EQ(bridge.manualProxyHint(),
              row.shown ? QStringLiteral("Укажите прокси вручную: HTTP 127.0.0.1:18080, SOCKS 127.0.0.1:11080") : QString());
}

INSTANTIATE_TEST_SUITE_P(Rows, ManualProxyHint,
                         ::testing::Values(HintCase{ProxyMode::proxyOnly, false, VpnState::connected, true},
                                           HintCase{ProxyMode::proxyOnly, true, VpnState::connected, false},
                                           HintCase{ProxyMode::tun, false, VpnState::connected, false},
                                           HintCase{ProxyMode::proxyOnly, false, VpnState::connecting, false}));

class StatsNotice : public ControllerTest, public ::testing::WithParamInterface<bool> {};

// Not shown (no window to ask in): nothing is saved, so the notice comes again at the next start.
TEST_P(StatsNotice, AnswerIsSavedOnlyWhenTheNoticeWasShown)
{
    const bool shown = GetParam();
    m_storage->settings.dataNoticeAccepted = true;
    m_storage->settings.statsEnabled = false;
    ControllerBridge bridge(&create());
    bridge.attachDialogs();
    int asked = 0;
    QObject::connect(&bridge, &ControllerBridge::statsRequested, &bridge, [&] {
        ++asked;
        QTimer::singleShot(10, &bridge, [&] { bridge.answerStats(shown, true); });
    });
    run(controller().init());
    ASSERT_TRUE(controller().askStats);
    const bool answer = run(controller().askStats());
    EXPECT_GE(asked, 1);
    EXPECT_EQ(answer, shown);
    EXPECT_EQ(controller().settings().statsNoticeShown, shown);
    EXPECT_EQ(controller().settings().statsEnabled, shown);
}

INSTANTIATE_TEST_SUITE_P(Shown, StatsNotice, ::testing::Bool());

TEST_F(BridgeTest, ConsentWaitsForTheAnswer)
{
    ControllerBridge bridge(&create());
    bridge.attachDialogs();
    QObject::connect(&bridge, &ControllerBridge::consentRequested, &bridge,
                     [&] { QTimer::singleShot(20, &bridge, [&] { bridge.answerConsent(true); }); });
    EXPECT_TRUE(run(controller().askConsent()));
}

}  // namespace
}  // namespace zevi::test
