import QtQuick
import Zevi

// The root screen on a stand-in for the controller, in the states the screenshots show.
ZeviApp {
    id: scene
    home: Component {
        Root {
            id: rootScreen
            app: bridge
            Component.onCompleted: scene.rootScreen = rootScreen
        }
    }
    property var rootScreen: null
    // The controller on fakes behind the server list; set by the renderer.
    property QtObject driver: null

    QtObject {
        id: bridge
        property bool ready: true
        property string state: "idle"
        property string error: ""
        property double since: 0
        property double upSpeed: 0
        property double downSpeed: 0
        property double upTotal: 0
        property double downTotal: 0
        property bool empty: true
        property QtObject controller: scene.driver ? scene.driver.controller : null
        property string selectedId: ""
        property string selectedName: ""
        property string manualProxyHint: ""
        property string privacyUrl: "https://example.invalid/privacy.html"
        function init() {}
        function attachDialogs() {}
        function toggle() {}
        function pingSelected() {}
        function answerConsent(accepted) {}
        function answerStats(shown, send) {}
        function updateWithNotice(id) {}
    }

    function reset(state, empty) {
        bridge.state = state
        bridge.empty = empty
        bridge.selectedName = empty ? "" : "Германия, Франкфурт"
        bridge.selectedId = empty || !driver ? "" : driver.serverId(0, 1)
        bridge.error = ""
        bridge.since = 0
        bridge.upSpeed = bridge.downSpeed = bridge.upTotal = bridge.downTotal = 0
        bridge.manualProxyHint = ""
        if (driver)
            driver.setCoreFound(true)
        // No keyboard mark left over from the state before.
        scene.contentItem.forceActiveFocus()
    }
    function showEmpty() { reset("idle", true) }
    function showIdle() { reset("idle", false) }
    function showConnecting() { reset("connecting", false) }
    function showConnected() {
        reset("connected", false)
        bridge.since = Date.now() - (3600 + 23 * 60 + 7) * 1000
        bridge.downSpeed = 2.4 * 1024 * 1024
        bridge.upSpeed = 184 * 1024
        bridge.downTotal = 1.72 * 1024 * 1024 * 1024
        bridge.upTotal = 96 * 1024 * 1024
    }
    function showManualProxy() {
        showConnected()
        bridge.manualProxyHint = "Укажите прокси вручную: HTTP 127.0.0.1:10809, SOCKS 127.0.0.1:10808"
    }
    function showNoCore() {
        showIdle()
        driver.setCoreFound(false)
    }
    function showError() {
        reset("error", false)
        bridge.error = "Не удалось подключиться: сервер не ответил за 10 секунд"
    }
    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    // A new user's path: the layout is made with no servers, then servers come and it connects.
    function showServersArrive() {
        showEmpty()
        showConnected()
    }
    // The keyboard's mark on the settings button, as after a Tab.
    function showFocusRing() {
        showIdle()
        find(rootScreen, "settingsButton").forceActiveFocus(Qt.TabFocusReason)
    }
    // Where the pointer rests for the add button's tooltip, in window coordinates.
    function addButtonCentre() {
        showIdle()
        const button = find(rootScreen, "addButton")
        return button.mapToItem(null, button.width / 2, button.height / 2)
    }
    property var dialog: null
    function showConsent() { showEmpty(); dialog = rootScreen.openConsent(scene, () => {}) }
    function showStatsNotice() { showIdle(); dialog = rootScreen.openStatsNotice(scene, () => {}) }
    function showUpdateOffer() { showIdle(); dialog = rootScreen.openUpdateOffer(scene, "Мой VPN — Нидерланды", () => {}) }
    function closeDialog() {
        if (dialog)
            dialog.close()
        dialog = null
    }
}
