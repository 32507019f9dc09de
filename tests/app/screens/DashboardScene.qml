import QtQuick
import Zevi

// The root screen on controllers on fakes, in the states the screenshots show: the renderer sets
// `driver` (the demo subscriptions), `emptyDriver` (none) and `errorDriver` (the demo, for the
// failed connection, whose message stays until the next connection).
ZeviApp {
    id: scene
    home: Component {
        Root {
            id: rootScreen
            Component.onCompleted: scene.rootScreen = rootScreen
        }
    }
    property var rootScreen: null
    property QtObject driver: null
    property QtObject emptyDriver: null
    property QtObject errorDriver: null

    function show(shown, status, proxyApplied) {
        App.controller = shown.controller
        shown.setProxyApplied(proxyApplied !== false)
        shown.publishStatus(status)
        shown.setCoreFound(true)
        // No keyboard mark left over from the state before.
        scene.contentItem.forceActiveFocus()
    }
    function showEmpty() { show(emptyDriver, { state: "idle" }) }
    function showIdle() { show(driver, { state: "idle" }) }
    function showConnecting() { show(driver, { state: "connecting" }) }
    function connected(proxyApplied) {
        show(driver, { state: "connected", since: Date.now() - (3600 + 23 * 60 + 7) * 1000,
                       downSpeed: 2.4 * 1024 * 1024, upSpeed: 184 * 1024,
                       downTotal: 1.72 * 1024 * 1024 * 1024, upTotal: 96 * 1024 * 1024 }, proxyApplied)
    }
    function showConnected() { connected(true) }
    function showManualProxy() { connected(false) }
    function showNoCore() {
        showIdle()
        driver.setCoreFound(false)
    }
    function showError() {
        show(errorDriver, { state: "error", error: "Не удалось подключиться: сервер не ответил за 10 секунд" })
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
