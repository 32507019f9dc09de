import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 1280
    height: 800

    Component {
        id: dashboard
        DashboardScreen { anchors.fill: parent }
    }
    Component {
        id: pushedDashboard
        DashboardScreen {}
    }
    Component { id: driverComponent; ControllerDriver {} }
    Component {
        id: shellComponent
        ZeviApp { width: 1280; height: 800; home: null }
    }
    SignalSpy { id: addRequests; signalName: "addSubscriptionRequested" }
    Component { id: spyComponent; SignalSpy {} }

    function find(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        const children = item.children || []
        for (let i = 0; i < children.length; ++i) {
            const found = find(children[i], name)
            if (found)
                return found
        }
        return null
    }

    // The dashboard on a controller on fakes: `scenario` is the driver's ("demo" by default), an
    // `error` is reported before the status, the rest is the backend's status.
    function make(status) {
        status = status || {}
        const driver = dashboardCase.createTemporaryObject(driverComponent, root)
        driver.start(status.scenario || "demo")
        driver.setProxyApplied(status.proxyApplied !== false)
        App.controller = driver.controller
        if (status.error)
            driver.publishStatus({ state: "error", error: status.error })
        driver.publishStatus(status)
        const screen = dashboardCase.createTemporaryObject(dashboard, root)
        dashboardCase.tryVerify(() => screen.ready)
        dashboardCase.waitForRendering(screen)
        return { driver: driver, screen: screen }
    }

    TestCase {
        id: dashboardCase
        name: "Dashboard"
        when: windowShown

        function cleanup() { App.controller = null }

        function test_empty_state_offers_to_add_instead_of_connecting() {
            const made = make({ state: "connected", scenario: "empty" })
            const power = find(made.screen, "powerButton")
            compare(power.state, "idle")
            compare(find(made.screen, "statusHeadline").text, "Нет подписки")
            compare(find(made.screen, "statusSubtitle").text, "Нажмите на плюс, чтобы добавить")
            compare(find(made.screen, "speeds").visible, false)
            verify(find(made.screen, "emptyAddButton").visible)

            addRequests.target = made.screen
            addRequests.clear()
            mouseClick(power)
            compare(addRequests.count, 1)
            wait(50)
            compare(made.driver.starts(), 0)
        }

        function test_power_button_toggles_when_there_are_servers() {
            const made = make({ state: "idle" })
            mouseClick(find(made.screen, "powerButton"))
            tryVerify(() => made.driver.starts() === 1, 3000)
            // A corner of the square lies outside the circle.
            mouseClick(find(made.screen, "powerButton"), 4, 4)
            wait(50)
            compare(made.driver.starts(), 1)
        }

        function test_layout_switches_at_720_data() {
            return [
                { tag: "720 wide", width: 720, layout: "wideLayout", size: 220, compact: false },
                { tag: "719 narrow", width: 719, layout: "narrowLayout", size: 88, compact: true },
            ]
        }
        function test_layout_switches_at_720(data) {
            const made = make({ state: "idle" })
            made.screen.anchors.fill = undefined
            made.screen.width = data.width
            made.screen.height = 800
            waitForRendering(made.screen)
            verify(find(made.screen, data.layout) !== null)
            const power = find(made.screen, "powerButton")
            compare(power.size, data.size)
            compare(power.compact, data.compact)
        }

        function test_subtitle_precedence_data() {
            const now = 1700000000000
            // "demo" has "Германия, Франкфурт" selected; "manual" has none stored, so its first server
            // ("Париж") counts as chosen: with servers there is always a chosen one.
            return [
                { tag: "error beats elapsed", state: "connected", error: "Сервер не отвечает", since: now - 5000,
                  scenario: "demo", now: now, expected: "Сервер не отвечает", kind: "error" },
                { tag: "elapsed with server", state: "connected", error: "", since: now - 65000,
                  scenario: "demo", now: now,
                  expected: Format.formatDuration(65000) + " · Германия, Франкфурт", kind: "elapsed" },
                { tag: "elapsed without since", state: "connected", error: "", since: 0, scenario: "demo",
                  now: now, expected: Format.formatDuration(0) + " · Германия, Франкфурт", kind: "elapsed" },
                { tag: "empty", state: "idle", error: "", since: 0, scenario: "empty", now: now,
                  expected: "Нажмите на плюс, чтобы добавить", kind: "empty" },
                { tag: "idle shows the server", state: "idle", error: "", since: 0, scenario: "demo",
                  now: now, expected: "Германия, Франкфурт", kind: "server" },
                { tag: "idle without a stored choice", state: "idle", error: "", since: 0, scenario: "manual",
                  now: now, expected: "Париж", kind: "server" },
            ]
        }
        function test_subtitle_precedence(data) {
            const made = make({ state: data.state, error: data.error, since: data.since, scenario: data.scenario })
            made.screen.now = data.now
            const status = find(made.screen, "statusText")
            compare(status.subtitleKind, data.kind)
            compare(find(made.screen, "statusSubtitle").text, data.expected)
            const danger = Qt.colorEqual(find(made.screen, "statusSubtitle").color, AppColors.danger)
            compare(danger, data.kind === "error")
        }

        function test_headline_by_state_data() {
            return [
                { tag: "connected", state: "connected", expected: "Подключено", accent: true },
                { tag: "connecting", state: "connecting", expected: "Подключение", accent: false },
                { tag: "stopping", state: "stopping", expected: "Отключение", accent: false },
                { tag: "idle", state: "idle", expected: "Не подключено", accent: false },
                { tag: "error", state: "error", expected: "Не подключено", accent: false },
            ]
        }
        function test_headline_by_state(data) {
            const made = make({ state: data.state })
            const headline = find(made.screen, "statusHeadline")
            compare(headline.text, data.expected)
            compare(Qt.colorEqual(headline.color, AppColors.accent), data.accent)
            compare(headline.Accessible.role, Accessible.StatusBar)
        }

        function test_manual_proxy_hint_only_while_connected_without_error() {
            const hint = "Укажите прокси вручную: HTTP 127.0.0.1:10809, SOCKS 127.0.0.1:10808"
            const made = make({ state: "connected", proxyApplied: false })
            const line = find(made.screen, "statusProxyHint")
            compare(line.visible, true)
            compare(line.text, hint)
            made.driver.publishStatus({ state: "error", error: "Ядро остановилось" })
            compare(line.visible, false)
        }

        function test_speeds_keep_their_place_while_invisible() {
            const figures = { downSpeed: 2048, downTotal: 1048576 }
            const made = make(Object.assign({ state: "idle" }, figures))
            const speeds = find(made.screen, "speeds")
            const before = speeds.mapToItem(made.screen, 0, 0)
            verify(speeds.visible)
            verify(speeds.height > 0)
            for (let i = 0; i < speeds.children.length; ++i)
                compare(speeds.children[i].opacity, 0)

            made.driver.publishStatus(Object.assign({ state: "connected" }, figures))
            for (let i = 0; i < speeds.children.length; ++i)
                tryCompare(speeds.children[i], "opacity", 1, 1000)
            const after = speeds.mapToItem(made.screen, 0, 0)
            compare(after.y, before.y)
            verify(find(speeds, "speedPerSecond").text.indexOf(Format.formatBytes(2048)) === 0)

            made.driver.publishStatus(Object.assign({ state: "idle" }, figures))
            for (let i = 0; i < speeds.children.length; ++i)
                tryCompare(speeds.children[i], "opacity", 0, 1000)
        }

        // A new user's path: the wide layout is made while there are no servers, then servers come
        // and the connection comes up. The speeds must sit in their 280 box under the state,
        // centred with the button in the 380 column, clear of the top bar.
        function test_speeds_are_placed_when_servers_arrive_after_the_layout() {
            const made = make({ scenario: "empty" })
            verify(find(made.screen, "wideLayout") !== null)
            const speeds = find(made.screen, "speeds")
            compare(speeds.visible, false)

            // The servers arrive: a controller that has them takes over, and connects.
            const withServers = createTemporaryObject(driverComponent, root)
            withServers.start("demo")
            withServers.setProxyApplied(true)
            App.controller = withServers.controller
            withServers.publishStatus({ state: "connected", downSpeed: 2048 })
            tryVerify(() => speeds.visible && speeds.height > 0)
            waitForRendering(made.screen)

            const power = find(made.screen, "powerButton")
            const status = find(made.screen, "statusText")
            const settings = find(made.screen, "settingsButton")
            const box = speeds.mapToItem(made.screen, 0, 0)
            const powerBox = power.mapToItem(made.screen, 0, 0)
            const statusBox = status.mapToItem(made.screen, 0, 0)
            const settingsBox = settings.mapToItem(made.screen, 0, 0)
            compare(speeds.width, 280)
            fuzzyCompare(powerBox.x + power.width / 2, 190, 0.5)
            fuzzyCompare(box.x + speeds.width / 2, 190, 0.5)
            verify(box.y >= statusBox.y + status.height, "speeds below the state")
            verify(box.y > settingsBox.y + settings.height, "speeds clear of the top bar")
            for (let i = 0; i < speeds.children.length; ++i) {
                const meter = speeds.children[i].mapToItem(made.screen, 0, 0)
                verify(meter.x >= box.x && meter.x + speeds.children[i].width <= box.x + speeds.width + 0.5)
                fuzzyCompare(meter.y, box.y, 0.5)
            }
        }

        function rowNamed(item, name) {
            if (item instanceof ServerRow && item.name === name)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = rowNamed(children[i], name)
                if (found)
                    return found
            }
            return null
        }

        function test_list_area_shows_the_servers_data() {
            return [
                { tag: "wide", width: 1280, left: 16, top: 16, right: 16, bottom: 24 },
                { tag: "narrow", width: 480, left: 12, top: 4, right: 12, bottom: 16 },
            ]
        }
        function test_list_area_shows_the_servers(data) {
            const made = make({ state: "idle" })
            const driver = made.driver
            made.screen.anchors.fill = undefined
            made.screen.width = data.width
            made.screen.height = 800
            waitForRendering(made.screen)
            const list = find(made.screen, "serverList")
            verify(list.visible)
            compare(find(made.screen, "emptyAddButton").visible, false)
            compare([list.leftInset, list.topInset, list.rightInset, list.bottomInset],
                    [data.left, data.top, data.right, data.bottom])
            const row = rowNamed(list.view.contentItem, "Нидерланды, Амстердам")
            verify(row)
            row.clicked()
            tryCompare(driver.controller, "selectedId", driver.serverId(0, 0))
        }

        function test_core_card_shows_while_no_core_is_found() {
            const made = make({ state: "idle" })
            const driver = made.driver
            const card = find(made.screen, "coreCard")
            compare(card.visible, false)
            driver.setCoreFound(false)
            tryCompare(card, "visible", true)
            verify(find(made.screen, "coreInstallButton").visible)
            // The list starts below the card.
            const list = find(made.screen, "serverList")
            verify(list.mapToItem(made.screen, 0, 0).y >= card.mapToItem(made.screen, 0, card.height).y)
            driver.setCoreFound(true)
            tryCompare(card, "visible", false)
        }

        function test_profile_add_action_reaches_the_add_hook() {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start("demo")
            App.controller = driver.controller
            const shell = createTemporaryObject(shellComponent, root)
            const screen = shell.navigator.push(pushedDashboard)
            tryVerify(() => screen.ready)
            waitForRendering(screen)
            addRequests.target = screen
            addRequests.clear()

            find(find(screen, "serverList").view.contentItem, "profile").clicked()
            tryVerify(() => shell.navigator.currentItem instanceof ProfileScreen)
            let add = null
            const findAdd = item => {
                if (item instanceof RoundIconButton && item.label === "Добавить подписку")
                    return item
                for (let i = 0; i < item.children.length; ++i) {
                    const found = findAdd(item.children[i])
                    if (found)
                        return found
                }
                return null
            }
            tryVerify(() => (add = findAdd(shell.navigator.currentItem)) !== null)
            add.tap()
            compare(addRequests.count, 1)
        }

        // What has the keyboard, named for the order check: a control's objectName, or its kind
        // and words inside the list.
        function focusName(screen) {
            const item = screen.Window.activeFocusItem
            if (!item)
                return ""
            if (item.objectName !== "")
                return item.objectName
            if (item instanceof ServerRow)
                return "row:" + item.name
            return item.Accessible.name !== "" ? "action:" + item.Accessible.name : String(item)
        }

        function test_tab_walks_the_dashboard_in_reading_order() {
            const made = make()
            const driver = made.driver
            const list = find(made.screen, "serverList")
            tryVerify(() => rowNamed(list.view.contentItem, "Нидерланды, Амстердам") !== null)
            // The wide layout gives the power button the keyboard first.
            tryVerify(() => find(made.screen, "powerButton").activeFocus)

            find(made.screen, "settingsButton").forceActiveFocus()
            const order = [focusName(made.screen)]
            for (let i = 0; i < 9; ++i) {
                keyClick(Qt.Key_Tab)
                order.push(focusName(made.screen))
                verify(made.screen.Window.activeFocusItem.visualFocus !== false, order[order.length - 1] + " shows its focus")
            }
            // The top bar left to right, the button, then into the list from its top: the section's
            // header and information bar, then its rows.
            compare(order.slice(0, 3), ["settingsButton", "addButton", "powerButton"])
            const rowAt = order.findIndex(name => name.startsWith("row:"))
            verify(rowAt > 2, "a server row is reached: " + order.join(", "))
            const sectionActions = ["collapse", "refresh", "check", "profile"]
            for (let i = 3; i < rowAt; ++i)
                verify(sectionActions.indexOf(order[i]) >= 0 || order[i].startsWith("action:"),
                       "only the section's actions come before the first row: " + order.join(", "))

            keyClick(Qt.Key_Backtab)
            compare(focusName(made.screen), order[order.length - 2])
        }

        function test_shortcuts_open_add_settings_and_refresh() {
            const made = make()
            const driver = made.driver
            const settingsSpy = createTemporaryObject(spyComponent, root, { target: made.screen, signalName: "settingsRequested" })
            addRequests.target = made.screen
            addRequests.clear()
            const fetchesBefore = driver.fetches()
            // Shortcuts go to the window that has the keyboard.
            made.screen.Window.window.requestActivate()
            tryVerify(() => made.screen.Window.active)

            keySequence("Ctrl+N")
            compare(addRequests.count, 1)
            keySequence("Ctrl+,")
            compare(settingsSpy.count, 1)
            const list = find(made.screen, "serverList")
            keySequence("F5")
            tryVerify(() => driver.fetches() > fetchesBefore, 2000, "F5 refreshes the subscriptions")
            // The refresh ends before the controller goes away with the test.
            tryVerify(() => !list.refreshing, 5000)
        }

        function test_timers_run_while_shown() {
            const made = make({ state: "connected", since: Date.now() - 3000 })
            compare(made.screen.tickRunning, true)
            compare(made.screen.pingRunning, true)
            const subtitle = find(made.screen, "statusSubtitle")
            const first = subtitle.text
            tryVerify(() => subtitle.text !== first, 2500)
        }
    }

    TestCase {
        name: "PowerButton"
        when: windowShown

        function cleanup() { App.controller = null }

        Component {
            id: powerComponent
            PowerButton { size: 220 }
        }

        function test_idle_ring_and_outline_use_the_strong_outline() {
            const power = createTemporaryObject(powerComponent, root, { state: "idle" })
            const painter = power.background.children[0]
            verify(Qt.colorEqual(painter.ringColor, AppTheme.current.controlOutline))
            verify(Qt.colorEqual(power.background.children[1].border.color, AppTheme.current.controlOutline))
        }

        function test_arc_turns_only_while_busy() {
            const button = createTemporaryObject(powerComponent, root, { state: "connecting" })
            tryVerify(() => button.spin > 0.05, 1500)
            compare(button.Accessible.name, "Подключить")
            button.state = "connected"
            compare(button.spin, 0)
            compare(button.Accessible.name, "Отключить")
            button.state = "stopping"
            tryVerify(() => button.spin > 0.05, 1500)
            button.state = "idle"
            compare(button.spin, 0)
        }
    }
}
