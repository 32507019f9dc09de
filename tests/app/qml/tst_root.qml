import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi

Item {
    id: root
    width: 400
    height: 300

    // Stands in for the controller bridge: the root screen's requests and what it answered.
    Component {
        id: standIn
        QtObject {
            property bool ready: false
            property int inits: 0
            property var consents: []
            property var stats: []
            property var updates: []
            signal consentRequested()
            signal statsRequested()
            signal alreadyAdded(string subscriptionId, string title)
            signal releaseAvailable(var release)
            signal manualEntryRequested()
            function init() { inits++ }
            function attachDialogs() {}
            function answerConsent(accepted) { consents = consents.concat([accepted]) }
            function answerStats(shown, send) { stats = stats.concat([[shown, send]]) }
            function updateWithNotice(id) { updates = updates.concat([id]) }
        }
    }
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

        function cleanup() { Shell.navigatorKey = null }

        function test_without_a_window_consent_is_refused_and_stats_not_saved() {
            Shell.navigatorKey = null
            const app = createTemporaryObject(standIn, root)
            createTemporaryObject(rootScreen, root, { app: app })
            compare(app.inits, 1)
            app.consentRequested()
            app.statsRequested()
            tryCompare(app, "consents", [false], 2000)
            tryCompare(app, "stats", [[false, false]], 2000)
        }

        function test_consent_answers_yes_only_for_agree_data() {
            return [
                { tag: "agree", label: "Согласен", expected: true },
                { tag: "cancel", label: "Отмена", expected: false },
            ]
        }
        function test_consent_answers_yes_only_for_agree(data) {
            const shell = createTemporaryObject(window, null)
            const app = createTemporaryObject(standIn, root)
            createTemporaryObject(rootScreen, root, { app: app })
            app.consentRequested()
            tryVerify(() => button(shell, data.label) !== undefined, 2000)
            compare(dialogTitles(shell), ["Что передаёт приложение"])
            verify(button(shell, "Политика") !== undefined)
            verify(button(shell, "Согласен").activeFocus)
            // A press outside does not close it.
            mouseClick(shell.contentItem, 5, 5)
            wait(50)
            compare(app.consents, [])
            mouseClick(button(shell, data.label))
            tryCompare(app, "consents", [data.expected], 2000)
        }

        function test_one_update_offer_at_a_time_and_outside_is_no() {
            const shell = createTemporaryObject(window, null)
            const app = createTemporaryObject(standIn, root)
            const screen = createTemporaryObject(rootScreen, root, { app: app })
            tryVerify(() => screen.navigator !== null, 1000)
            app.alreadyAdded("sub-1", "Мой VPN")
            app.alreadyAdded("sub-1", "Мой VPN")
            tryVerify(() => button(shell, "Обновить") !== undefined, 2000)
            compare(dialogTitles(shell), ["Подписка уже добавлена"])
            mouseClick(shell.contentItem, 5, 5)
            tryCompare(screen, "updateOfferOpen", false, 2000)
            compare(app.updates, [])

            app.alreadyAdded("sub-1", "Мой VPN")
            tryVerify(() => button(shell, "Обновить") !== undefined, 2000)
            mouseClick(button(shell, "Обновить"))
            tryCompare(app, "updates", ["sub-1"], 2000)
        }

        function test_release_and_manual_entry_reach_their_hooks() {
            const shell = createTemporaryObject(window, null)
            const app = createTemporaryObject(standIn, root)
            const screen = createTemporaryObject(rootScreen, root, { app: app })
            const releases = createTemporaryObject(spyComponent, root, { target: screen, signalName: "openUpdateDialog" })
            const manual = createTemporaryObject(spyComponent, root, { target: screen, signalName: "openManualEntry" })
            app.releaseAvailable({ version: "1.7.0" })
            app.manualEntryRequested()
            tryCompare(releases, "count", 1, 2000)
            compare(releases.signalArguments[0][0].version, "1.7.0")
            compare(manual.count, 1)
        }
    }
    Component { id: spyComponent; SignalSpy {} }
}
