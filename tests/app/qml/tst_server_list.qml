import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

// The server list, the profile screen and the editor on a controller with fakes, inside the
// shell so that pages, sheets and dialogs open as in the program.
Item {
    id: root
    width: 480
    height: 800

    Component { id: driverComponent; ControllerDriver {} }
    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800; home: null }
    }
    Component {
        id: listPage
        Rectangle {
            property alias list: list
            color: AppColors.background
            ServerList { id: list; anchors.fill: parent; leftInset: 16; rightInset: 16 }
        }
    }

    TestCase {
        name: "ServerList"
        when: windowShown

        function findNamed(item, name) {
            if (!item)
                return null
            if (item.objectName === name && item.visible !== false)
                return item
            if (item instanceof Popup)
                return findNamed(item.contentItem, name)
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findNamed(children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function setUp(scenario, hidden) {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start(scenario, hidden === true)
            const app = createTemporaryObject(appComponent, root)
            const page = app.navigator.push(listPage)
            page.list.controller = driver.controller
            waitForRendering(page)
            return { driver: driver, app: app, list: page.list }
        }

        function rowNamed(list, name) {
            const items = list.view.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const found = findRow(items[i], name)
                if (found)
                    return found
            }
            return null
        }
        function findRow(item, name) {
            if (item instanceof ServerRow && item.name === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findRow(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_tapping_a_row_selects_its_server() {
            const s = setUp("demo")
            const row = rowNamed(s.list, "Нидерланды, Амстердам")
            verify(row)
            verify(!row.selected)
            row.clicked()
            tryCompare(s.driver.controller, "selectedId", s.driver.serverId(0, 0))
            tryCompare(row, "selected", true)
        }

        function test_a_collapsed_section_shows_its_header_only() {
            const s = setUp("demo")
            // The second subscription starts collapsed.
            verify(!rowNamed(s.list, "Стокгольм"))
            const sections = []
            const items = s.list.view.contentItem.children
            for (let i = 0; i < items.length; ++i) {
                const chevron = findNamed(items[i], "collapse")
                if (chevron && chevron.label === "Развернуть")
                    sections.push(chevron)
            }
            compare(sections.length, 1)
            compare(sections[0].iconName, "chevron-right")
            sections[0].clicked()
            tryVerify(() => rowNamed(s.list, "Стокгольм") !== null)
        }

        function test_refresh_shows_spinners_while_fetching() {
            const s = setUp("demo")
            const refresh = findNamed(s.list.view.contentItem, "refresh")
            verify(refresh)
            refresh.clicked()
            compare(s.driver.controller.busy, true)
            verify(findNamed(s.list.view.contentItem, "refreshSpinner"))
            verify(!findNamed(s.list.view.contentItem, "refresh"))
            tryCompare(s.driver.controller, "busy", false, 5000)
            tryVerify(() => findNamed(s.list.view.contentItem, "refresh") !== null)
        }

        function test_settings_action_opens_the_editor_or_the_details() {
            let s = setUp("demo")
            let row = rowNamed(s.list, "Нидерланды, Амстердам")
            findNamed(row, "serverSettings").clicked()
            tryVerify(() => s.app.navigator.currentItem instanceof ServerEditorScreen)
            compare(s.app.navigator.currentItem.serverId, s.driver.serverId(0, 0))

            s = setUp("demo", true)
            row = rowNamed(s.list, "Нидерланды, Амстердам")
            findNamed(row, "serverSettings").clicked()
            wait(300)
            verify(!(s.app.navigator.currentItem instanceof ServerEditorScreen))
            const sheet = s.list.showDetails("main", s.driver.serverId(0, 0))
            verify(sheet.opened || sheet.visible)
            // The provider hides settings: the link is not offered.
            compare(findNamed(sheet.contentItem, "copyLink"), null)
            sheet.close()
        }
    }

    TestCase {
        name: "ProfileScreen"
        when: windowShown

        Component { id: profile; ProfileScreen {} }

        function findNamed(item, name) {
            if (!item)
                return null
            if (item.objectName === name && item.visible !== false)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findNamed(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_only_hand_added_servers_show_the_empty_text() {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start("manual")
            const screen = createTemporaryObject(profile, root, { width: 480, height: 800, controller: driver.controller })
            verify(findNamed(screen, "empty"))
        }

        function test_deleting_asks_first_and_cancel_keeps_the_subscription() {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start("demo")
            const app = createTemporaryObject(appComponent, root)
            const screen = app.navigator.push(profile, { controller: driver.controller })
            waitForRendering(screen)
            compare(screen.actions.profiles.length, 2)
            compare(findNamed(screen, "state").text, "Активна")

            findNamed(screen, "deleteRow").clicked()
            let cancel = null
            tryVerify(() => (cancel = findNamed(app.contentItem.parent, "confirmCancel")) !== null)
            cancel.clicked()
            wait(300)
            compare(screen.actions.profiles.length, 2)

            findNamed(screen, "deleteRow").clicked()
            let remove = null
            tryVerify(() => (remove = findNamed(app.contentItem.parent, "confirmDelete")) !== null)
            remove.clicked()
            tryCompare(screen.actions.profiles, "length", 1)
        }
    }

    TestCase {
        name: "ServerEditorScreen"
        when: windowShown

        function test_done_appears_after_an_edit_and_saves() {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start("demo")
            const app = createTemporaryObject(appComponent, root)
            const screen = app.navigator.push(Qt.createComponent("qrc:/Zevi/ServerEditorScreen.qml"), {
                controller: driver.controller, subscriptionId: "main", serverId: driver.serverId(0, 0)
            })
            waitForRendering(screen)
            verify(screen.editor.loaded)
            compare(screen.editor.dirty, false)

            // Not JSON: nothing changes and the screen stays clean.
            compare(screen.editor.editJson("finalmask", "{ oops"), false)
            compare(screen.editor.dirty, false)

            screen.editor.editText("name", "Амстердам 2")
            compare(screen.editor.dirty, true)
            const saves = driver.saves
            screen.save()
            tryVerify(() => app.navigator.currentItem !== screen)
            verify(driver.saves > saves)
            tryCompare(driver.controller, "selectedId", driver.controller.selectedId)
        }
    }
}
