// The controller as the screens see it: QML's App is the program's, the controller's shown
// properties follow its state each with its own signal, and the start-up questions wait for the
// root screen's answers.

#include "controller/controller_fixture.h"
#include "ui/app_bridge.h"

#include <QSignalSpy>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(ZeviPlugin)

namespace zevi::test {
namespace {

class BridgeTest : public ControllerTest {};

TEST_F(BridgeTest, QmlReadsTheProgramsControllerThroughApp)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("Германия", "de.example.com")})};
    App app(&create());
    App::setInstance(&app);
    run(controller().init());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData("import QtQml\nimport Zevi\nQtObject {\n"
                      "    property AppController controller: App.controller\n"
                      "    property string shown: controller ? controller.selectedName + \" \" + controller.state : \"\"\n"
                      "}",
                      QUrl());
    std::unique_ptr<QObject> object(component.create());
    ASSERT_TRUE(object) << component.errorString().toStdString();
    EXPECT_EQ(object->property("controller").value<AppController *>(), &controller());
    EXPECT_EQ(object->property("shown").toString(), QStringLiteral("Германия idle"));
    m_backend->publish({.state = VpnState::connected, .since = m_now});
    EXPECT_EQ(object->property("shown").toString(), QStringLiteral("Германия connected"));
}

TEST_F(BridgeTest, ShownPropertiesFollowTheControllersServersAndSelection)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a",
                                             {trojan("Германия", "de.example.com"), trojan("Финляндия", "fi.example.com")})};
    AppController &shown = create();
    EXPECT_TRUE(shown.empty());
    EXPECT_FALSE(shown.ready());
    run(controller().init());
    EXPECT_TRUE(shown.ready());
    EXPECT_FALSE(shown.empty());
    EXPECT_EQ(shown.selectedName(), QStringLiteral("Германия"));

    m_backend->publish({.state = VpnState::connected, .since = m_now, .upTotal = 10, .downTotal = 20,
                        .upSpeed = 1, .downSpeed = 2});
    EXPECT_EQ(shown.stateName(), QStringLiteral("connected"));
    EXPECT_EQ(shown.downTotal(), 20);
    EXPECT_EQ(shown.since(), double(m_now));
}

// Each shown property announces only its own change: a second's traffic re-evaluates no binding
// on the state or the selection, and a latency none at all.
TEST_F(BridgeTest, EachShownPropertySignalsOnlyItsOwnChange)
{
    m_storage->subscriptions = {subscription("s1", "https://p.example.com/a", {trojan("Германия", "de.example.com")})};
    m_tcp.answers[QStringLiteral("de.example.com:443")] = {42};
    AppController &shown = create();
    run(controller().init());
    m_backend->publish({.state = VpnState::connected, .since = m_now});

    QSignalSpy state(&shown, &AppController::stateChanged);
    QSignalSpy traffic(&shown, &AppController::trafficChanged);
    QSignalSpy selection(&shown, &AppController::selectionChanged);
    QSignalSpy revised(&shown, &AppController::revised);
    QSignalSpy listRevised(&shown, &AppController::listRevised);
    m_backend->publish({.state = VpnState::connected, .since = m_now, .upTotal = 10, .downTotal = 20});
    EXPECT_EQ(traffic.count(), 1);
    EXPECT_EQ(state.count(), 0);
    EXPECT_EQ(selection.count(), 0);
    EXPECT_EQ(revised.count(), 1);
    EXPECT_EQ(listRevised.count(), 0);

    QSignalSpy changed(&shown, &AppController::changed);
    run(controller().pingOne(*controller().selected()));
    EXPECT_GE(changed.count(), 1);
    EXPECT_EQ(revised.count(), 1);
    EXPECT_EQ(traffic.count(), 1);

    m_backend->publish({.state = VpnState::idle});
    EXPECT_EQ(state.count(), 1);
    EXPECT_EQ(selection.count(), 0);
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
    AppController &shown = create();
    run(controller().init());
    m_backend->publish({.state = row.state, .since = m_now});
    EXPECT_EQ(shown.manualProxyHint(),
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
    App bridge(&create());
    bridge.attachDialogs();
    int asked = 0;
    QObject::connect(&bridge, &App::statsRequested, &bridge, [&] {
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
    App bridge(&create());
    bridge.attachDialogs();
    QObject::connect(&bridge, &App::consentRequested, &bridge,
                     [&] { QTimer::singleShot(20, &bridge, [&] { bridge.answerConsent(true); }); });
    EXPECT_TRUE(run(controller().askConsent()));
}

}  // namespace
}  // namespace zevi::test
