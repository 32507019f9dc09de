import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 400
    height: 300

    // The root screen on App, whose controller runs on fakes; the driver asks the controller's
    // questions and keeps the answers they got.
    Component { id: driverComponent; ControllerDriver {} }

    Component {
        id: rootScreen
        Root { navigatorChecks: 3 }
    }
    Component {
        id: window
        ZeviApp { width: 480; height: 800 }
    }

    function findAll(item, test, found) {
        found = found || []
        if (!item)
            return found
        if (test(item))
            found.push(item)
        const children = item.children || []
        for (let i = 0; i < children.length; ++i)
            findAll(children[i], test, found)
        return found
    }
    function button(shell, label) {
        return findAll(shell.contentItem.parent, item => item.objectName === "dialogButton:" + label && item.visible)[0]
    }
    function dialogTitles(shell) {
        return findAll(shell.contentItem.parent, item => item.objectName === "dialogTitle" && item.visible).map(item => item.text)
    }

    TestCase {
        name: "Root"
        when: windowShown

        function prepared() {
            const driver = createTemporaryObject(driverComponent, root)
            driver.prepare("demo")
            App.controller = driver.controller
            return driver
        }

        function cleanup() {
            Shell.navigatorKey = null
            App.controller = null
        }

        function test_without_a_window_consent_is_refused_and_stats_not_saved() {
            Shell.navigatorKey = null
            const driver = prepared()
            createTemporaryObject(rootScreen, root)
            tryCompare(driver.controller, "ready", true, 2000)
            driver.askConsent()
            driver.askStats()
            tryCompare(driver, "consents", [false], 2000)
            tryCompare(driver, "stats", [false], 2000)
            compare(driver.storedSetting("statsNoticeShown"), false)
        }

        function test_consent_answers_yes_only_for_agree_data() {
            return [
                { tag: "agree", label: "Согласен", expected: true },
                { tag: "cancel", label: "Отмена", expected: false },
            ]
        }
        function test_consent_answers_yes_only_for_agree(data) {
            const shell = createTemporaryObject(window, null)
            const driver = prepared()
            createTemporaryObject(rootScreen, root)
            tryCompare(driver.controller, "ready", true, 2000)
            driver.askConsent()
            tryVerify(() => button(shell, data.label) !== undefined, 2000)
            compare(dialogTitles(shell), ["Что передаёт приложение"])
            verify(button(shell, "Политика") !== undefined)
            verify(button(shell, "Согласен").activeFocus)
            // A press outside does not close it.
            mouseClick(shell.contentItem, 5, 5)
            wait(50)
            compare(driver.consents, [])
            mouseClick(button(shell, data.label))
            tryCompare(driver, "consents", [data.expected], 2000)
        }

        function test_one_update_offer_at_a_time_and_outside_is_no() {
            const shell = createTemporaryObject(window, null)
            const driver = prepared()
            const screen = createTemporaryObject(rootScreen, root)
            tryCompare(driver.controller, "ready", true, 2000)
            tryVerify(() => screen.navigator !== null, 1000)
            const fetches = driver.fetches()
            App.alreadyAdded("main", "Мой VPN")
            App.alreadyAdded("main", "Мой VPN")
            tryVerify(() => button(shell, "Обновить") !== undefined, 2000)
            compare(dialogTitles(shell), ["Подписка уже добавлена"])
            mouseClick(shell.contentItem, 5, 5)
            tryCompare(screen, "updateOfferOpen", false, 2000)
            wait(50)
            compare(driver.fetches(), fetches)

            App.alreadyAdded("main", "Мой VPN")
            tryVerify(() => button(shell, "Обновить") !== undefined, 2000)
            mouseClick(button(shell, "Обновить"))
            tryVerify(() => driver.fetches() === fetches + 1, 3000)
        }

        function test_release_and_manual_entry_reach_their_hooks() {
            const shell = createTemporaryObject(window, null)
            const driver = prepared()
            const screen = createTemporaryObject(rootScreen, root)
            const releases = createTemporaryObject(spyComponent, root, { target: screen, signalName: "openUpdateDialog" })
            const manual = createTemporaryObject(spyComponent, root, { target: screen, signalName: "openManualEntry" })
            App.releaseAvailable({ version: "1.7.0" })
            App.manualEntryRequested()
            tryCompare(releases, "count", 1, 2000)
            compare(releases.signalArguments[0][0].version, "1.7.0")
            compare(manual.count, 1)
        }
    }
    Component { id: spyComponent; SignalSpy {} }
}
