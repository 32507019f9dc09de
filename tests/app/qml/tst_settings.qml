import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

// The settings screens on a controller with fakes, inside the shell so that pages, sheets and
// banners open as in the program. The backend counts core starts, so reconnects are visible.
Item {
    id: root
    width: 480
    height: 800

    Component { id: driverComponent; ControllerDriver {} }
    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800; home: null }
    }
    Component { id: settingsComponent; SettingsScreen {} }

    TestCase {
        name: "Settings"
        when: windowShown

        function findNamed(item, name) {
            if (!item)
                return null
            if (item.objectName === name && item.visible !== false)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findNamed(children[i], name)
                if (found)
                    return found
            }
            return null
        }

        // The shown row with this exact title.
        function findRow(item, title) {
            if (!item || item.visible === false)
                return null
            if (item instanceof SettingRow && item.title === title)
                return item
            const children = item.children || []
            for (let i = 0; i < children.length; ++i) {
                const found = findRow(children[i], title)
                if (found)
                    return found
            }
            return null
        }

        function setUp(connected) {
            const driver = createTemporaryObject(driverComponent, root)
            driver.start("demo")
            const app = createTemporaryObject(appComponent, root, { notifications: driver.controller.notifications })
            const screen = app.navigator.push(settingsComponent, { controller: driver.controller })
            waitForRendering(screen)
            if (connected)
                driver.publish("connected")
            return { driver: driver, app: app, screen: screen }
        }

        function tapRow(page, title) {
            const row = findRow(page, title)
            verify(row !== null, "no row " + title)
            row.clicked()
        }

        // Taps a row of the current page and waits for the page it opens.
        function open(s, title) {
            const page = s.app.navigator.currentItem
            tapRow(page, title)
            tryVerify(() => s.app.navigator.currentItem !== page && !s.app.navigator.busy)
            return s.app.navigator.currentItem
        }

        // The field of the open text prompt, or an option of the open picker.
        function sheetItem(s, name) {
            return findNamed(s.app.contentItem.parent, name)
        }

        function waitForSheetClosed(s, name) {
            tryVerify(() => sheetItem(s, name) === null)
            wait(50)
        }

        // Fills the open text prompt and presses "Сохранить"; answers what the prompt showed.
        function answerText(s, text) {
            let field = null
            tryVerify(() => (field = sheetItem(s, "askTextField")) !== null)
            const shown = field.text
            field.text = text
            mouseClick(sheetItem(s, "askTextSave"))
            waitForSheetClosed(s, "askTextField")
            return shown
        }

        function pick(s, key) {
            let option = null
            tryVerify(() => (option = sheetItem(s, "option_" + key)) !== null)
            option.clicked()
            waitForSheetClosed(s, "option_" + key)
        }

        // A press outside the sheet dismisses it.
        function dismissText(s) {
            tryVerify(() => sheetItem(s, "askTextField") !== null)
            wait(250)
            mouseClick(s.app.contentItem, s.app.contentItem.width / 2, 20)
            waitForSheetClosed(s, "askTextField")
        }

        // Waits for a stored value, or makes sure an unchanged one stays.
        function expectStored(s, key, value, changes) {
            if (changes)
                tryVerify(() => JSON.stringify(s.driver.storedSetting(key)) === JSON.stringify(value))
            else {
                wait(150)
                compare(JSON.stringify(s.driver.storedSetting(key)), JSON.stringify(value))
            }
        }

        // A misspelt setting written from QML is an error, not a new JavaScript property.
        function test_writing_a_setting_that_does_not_exist_fails() {
            const s = setUp(false)
            let failure = ""
            try {
                s.screen.settings.muxx = true
            } catch (error) {
                failure = String(error)
            }
            compare(failure, "Error: Cannot assign to non-existent property \"muxx\"")
        }

        function test_main_list_shows_the_current_values() {
            const s = setUp(false)
            compare(findRow(s.screen, "Подписка").value, "Мой VPN")
            compare(findRow(s.screen, "Маршрутизация").value, "Как в подписке")
            compare(findRow(s.screen, "DNS").value, "Cloudflare")
            compare(findRow(s.screen, "Тема").value, "Тёмная")
            compare(findNamed(s.screen, "versionLine").text, "zevi 1.6.0")
            compare(s.screen.termsUrl.slice(-11), "/terms.html")
            compare(s.screen.privacyUrl.slice(-13), "/privacy.html")
        }

        function test_numbers_outside_their_range_are_ignored_data() {
            return [
                { tag: "MTU 1279", page: "Подключение", row: "MTU", key: "mtu", answer: "1279", stored: 1500 },
                { tag: "MTU 9001", page: "Подключение", row: "MTU", key: "mtu", answer: "9001", stored: 1500 },
                { tag: "MTU not a number", page: "Подключение", row: "MTU", key: "mtu", answer: "15оо", stored: 1500 },
                { tag: "MTU 1280", page: "Подключение", row: "MTU", key: "mtu", answer: "1280", stored: 1280 },
                { tag: "MTU 9000", page: "Подключение", row: "MTU", key: "mtu", answer: "9000", stored: 9000 },
                { tag: "SOCKS 1024", page: "Локальный прокси", row: "Порт SOCKS5", key: "socksPort", answer: "1024", stored: 10808 },
                { tag: "SOCKS 1025", page: "Локальный прокси", row: "Порт SOCKS5", key: "socksPort", answer: "1025", stored: 1025 },
                { tag: "HTTP 65535", page: "Локальный прокси", row: "Порт HTTP", key: "httpPort", answer: "65535", stored: 65535 },
                { tag: "HTTP 65536", page: "Локальный прокси", row: "Порт HTTP", key: "httpPort", answer: "65536", stored: 10809 },
                { tag: "Mux 0", page: "Обход блокировок", row: "Потоков Mux", key: "muxConcurrency", answer: "0", stored: 8, mux: true },
                { tag: "Mux 128", page: "Обход блокировок", row: "Потоков Mux", key: "muxConcurrency", answer: "128", stored: 128, mux: true },
            ]
        }

        // Applied numbers also rebuild the running connection; ignored ones leave it alone.
        function test_numbers_outside_their_range_are_ignored(data) {
            const s = setUp(true)
            if (data.mux) {
                s.screen.settings.mux = true
                expectStored(s, "mux", true, true)
            }
            const page = open(s, data.page)
            const before = s.driver.storedSetting(data.key)
            const starts = s.driver.starts()
            tapRow(page, data.row)
            compare(answerText(s, data.answer), String(before))
            const applied = data.stored !== before
            expectStored(s, data.key, data.stored, applied)
            if (applied)
                tryVerify(() => s.driver.starts() === starts + 1)  // nothing else starts the core here
            else
                compare(s.driver.starts(), starts)
            compare(findRow(page, data.row).value, String(data.stored))
            compare(s.driver.controller.notifications.showing, false)
        }

        function test_secure_dns_presets_custom_address_and_dismissal_data() {
            return [
                { tag: "preset", choice: "https://9.9.9.9/dns-query", address: null,
                  stored: "https://9.9.9.9/dns-query", shown: "Quad9" },
                { tag: "custom address", choice: "custom", address: "https://dns.example.net/dns-query",
                  stored: "https://dns.example.net/dns-query", shown: "Свой" },
                { tag: "custom prompt dismissed", choice: "custom", address: "dismiss",
                  stored: "https://1.1.1.1/dns-query", shown: "Cloudflare" },
                { tag: "custom prompt emptied", choice: "custom", address: "",
                  stored: "https://1.1.1.1/dns-query", shown: "Cloudflare" },
            ]
        }

        function test_secure_dns_presets_custom_address_and_dismissal(data) {
            const s = setUp(false)
            const page = open(s, "DNS")
            tapRow(page, "Защищённый DNS")
            pick(s, data.choice)
            if (data.address === "dismiss")
                dismissText(s)
            else if (data.address !== null)
                compare(answerText(s, data.address), "https://1.1.1.1/dns-query")
            expectStored(s, "remoteDns", data.stored, data.stored !== "https://1.1.1.1/dns-query")
            compare(findRow(page, "Защищённый DNS").value, data.shown)
            s.app.navigator.pop()
            tryCompare(findRow(s.screen, "DNS"), "value", data.shown)
        }

        function test_rules_prompt_stores_trimmed_non_blank_lines_and_empty_clears() {
            const s = setUp(false)
            const page = open(s, "Маршрутизация")
            compare(findRow(page, "Напрямую").value, "Нет")
            tapRow(page, "Напрямую")
            answerText(s, "a.com\n\n   b.com   ")
            expectStored(s, "directRules", ["a.com", "b.com"], true)
            compare(findRow(page, "Напрямую").value, "2")

            tapRow(page, "Напрямую")
            compare(answerText(s, ""), "a.com\nb.com")
            expectStored(s, "directRules", [], true)
            compare(findRow(page, "Напрямую").value, "Нет")
            compare(s.driver.storedSetting("proxyRules").length, 0)
        }

        function test_hwid_override_data() {
            return [
                { tag: "9 characters", answer: "abcdefghi", stored: "Old-override-1", notice: true },
                { tag: "Cyrillic", answer: "абвгдежзийк", stored: "Old-override-1", notice: true },
                { tag: "empty clears", answer: "", stored: "", notice: false },
                { tag: "valid", answer: "New=override-2", stored: "New=override-2", notice: false },
            ]
        }

        function test_hwid_override(data) {
            const s = setUp(false)
            s.screen.settings.hwidOverride = "Old-override-1"
            expectStored(s, "hwidOverride", "Old-override-1", true)
            const page = open(s, "Обновление подписок")
            compare(findRow(page, "HWID").value, "Old-override-1")
            tapRow(page, "HWID")
            compare(answerText(s, data.answer), "Old-override-1")
            expectStored(s, "hwidOverride", data.stored, data.stored !== "Old-override-1")
            const notifications = s.driver.controller.notifications
            if (data.notice) {
                tryCompare(notifications, "message", "HWID: от 10 до 64 латинских букв, цифр, = и -")
                compare(notifications.kind, 0)  // a plain notice, not an error
            } else {
                compare(notifications.showing, false)
            }
            compare(findRow(page, "HWID").value, data.stored === "" ? "0123456789abcdef0123456789abcdef" : data.stored)
        }

        function test_which_changes_reconnect_data() {
            return [
                { tag: "ping method", page: "Проверка серверов", row: "Метод пинга", option: UserSettings.RealDelay,
                  key: "pingMethod", value: "realDelay", reconnects: false },
                { tag: "refresh interval", page: "Обновление подписок", row: "Интервал", option: "6",
                  key: "updateHours", value: 6, reconnects: false },
                { tag: "user agent", page: "Обновление подписок", row: "User-Agent", option: "happ",
                  key: "userAgent", value: "happ", reconnects: false },
                { tag: "theme", page: "", row: "Тема", option: UserSettings.Light, key: "theme", value: "light", reconnects: false },
                { tag: "sort by ping", page: "Проверка серверов", row: "Сортировать по пингу",
                  key: "sortByPing", value: true, reconnects: false },
                { tag: "routing", page: "Маршрутизация", row: "Весь трафик через VPN",
                  key: "routingMode", value: "global", reconnects: true },
                { tag: "QUIC", page: "Маршрутизация", row: "Блокировать QUIC", key: "blockQuic", value: true, reconnects: true },
                { tag: "domain strategy", page: "Маршрутизация", row: "Стратегия доменов", option: "AsIs",
                  key: "domainStrategy", value: "AsIs", reconnects: true },
                { tag: "fingerprint", page: "Обход блокировок", row: "Отпечаток TLS", option: "firefox",
                  key: "fingerprint", value: "firefox", reconnects: true },
                { tag: "IPv6", page: "DNS", row: "IPv6", key: "ipv6", value: true, reconnects: true },
                { tag: "LAN access", page: "Локальный прокси", row: "Доступ из локальной сети",
                  key: "allowLan", value: true, reconnects: true },
                { tag: "mode", page: "Подключение", row: "Режим работы", option: UserSettings.Tun,
                  key: "proxyMode", value: "tun", reconnects: true },
                { tag: "system proxy", page: "Подключение", row: "Системный прокси",
                  key: "systemProxy", value: false, reconnects: true },
                { tag: "log level", page: "Диагностика", row: "Уровень журнала", option: "debug",
                  key: "logLevel", value: "debug", reconnects: true },
            ]
        }

        function test_which_changes_reconnect(data) {
            const s = setUp(true)
            const page = data.page ? open(s, data.page) : s.screen
            const starts = s.driver.starts()
            tapRow(page, data.row)
            if (data.option !== undefined)
                pick(s, data.option)
            expectStored(s, data.key, data.value, true)
            if (data.reconnects) {
                tryVerify(() => s.driver.starts() === starts + 1)
            } else {
                wait(150)
                compare(s.driver.starts(), starts)
            }
        }

        function test_nothing_reconnects_while_disconnected() {
            const s = setUp(false)
            const page = open(s, "Маршрутизация")
            tapRow(page, "Российские сайты напрямую")
            expectStored(s, "routingMode", "ruDirect", true)
            wait(150)
            compare(s.driver.starts(), 0)
            verify(findNamed(findRow(page, "Российские сайты напрямую"), "check") !== null)
            compare(findNamed(findRow(page, "Как в подписке"), "check"), null)
        }

        function test_system_proxy_switch_only_in_proxy_mode() {
            const s = setUp(false)
            const page = open(s, "Подключение")
            compare(findRow(page, "Режим работы").value, "Только прокси")
            verify(findRow(page, "Системный прокси") !== null)
            tapRow(page, "Режим работы")
            pick(s, UserSettings.Tun)
            tryCompare(findRow(page, "Режим работы"), "value", "VPN")
            compare(findRow(page, "Системный прокси"), null)
        }

        function test_detail_rows_follow_their_switch() {
            const s = setUp(false)
            const page = open(s, "Обход блокировок")
            compare(findRow(page, "Длина фрагмента"), null)
            compare(findRow(page, "Потоков Mux"), null)
            tapRow(page, "Фрагментация TLS")
            tryVerify(() => findRow(page, "Длина фрагмента") !== null)
            compare(findRow(page, "Задержка").value, "0 мс")
            tapRow(page, "Длина фрагмента")
            answerText(s, "100-200")
            expectStored(s, "fragmentLength", "100-200", true)
            tapRow(page, "Mux")
            tryVerify(() => findRow(page, "Потоков Mux") !== null)
            compare(findRow(page, "Потоков Mux").value, "8")
        }

        function test_switches_with_side_effects() {
            const s = setUp(false)
            const connection = open(s, "Подключение")
            tapRow(connection, "Запускать вместе с системой")
            expectStored(s, "autoConnectOnBoot", true, true)
            compare(s.driver.autoBoots(), [true])

            // The autostart entry cannot be written: the switch stays off and says so.
            tapRow(connection, "Запускать вместе с системой")
            expectStored(s, "autoConnectOnBoot", false, true)
            s.driver.failAutoBoot()
            tapRow(connection, "Запускать вместе с системой")
            tryCompare(s.driver.controller.notifications, "message", "Не удалось изменить автозапуск")
            compare(s.driver.storedSetting("autoConnectOnBoot"), false)
            compare(findRow(connection, "Запускать вместе с системой").value, false)
            s.app.navigator.pop()
            tryVerify(() => s.app.navigator.currentItem === s.screen && !s.app.navigator.busy)

            tapRow(s.screen, "Уведомления от zevi")
            expectStored(s, "pushEnabled", false, true)
            compare(s.driver.pushSwitches(), [false])

            const consentUpdates = s.driver.consentUpdates()
            tapRow(s.screen, "Обезличенная статистика")
            expectStored(s, "statsEnabled", false, true)
            tryVerify(() => s.driver.consentUpdates() === consentUpdates + 1)
        }

        function test_ping_address_must_begin_with_http() {
            const s = setUp(false)
            const page = open(s, "Проверка серверов")
            const initial = s.driver.storedSetting("pingUrl")
            tapRow(page, "Адрес проверки")
            compare(answerText(s, "cp.example.com/generate_204"), initial)
            expectStored(s, "pingUrl", initial, false)
            tapRow(page, "Адрес проверки")
            answerText(s, "http://cp.example.com/generate_204")
            expectStored(s, "pingUrl", "http://cp.example.com/generate_204", true)
            compare(findRow(page, "Адрес проверки").value, "cp.example.com")
        }

        function test_diagnostics_show_versions_and_where_the_core_is() {
            const s = setUp(false)
            const page = open(s, "Диагностика")
            compare(findRow(page, "Ядро Xray").value, "1.8.0")
            compare(findRow(page, "Версия приложения").value, "1.6.0")
            compare(findRow(page, "Ядро Xray").tappable, false)
            compare(findNamed(page, "coreExecutable").subtitle, "/opt/zevi/core/xray")
            compare(findNamed(page, "geoDir").subtitle, "Не найдены в /opt/zevi/core")
        }

        function test_diagnostics_offer_the_core_update_newest_version_and_mirror() {
            const s = setUp(false)
            const page = open(s, "Диагностика")
            compare(findNamed(page, "coreInstall").title, "Обновить ядро")
            tryCompare(findNamed(page, "coreVersion"), "subtitle", "Новейшая версия: 25.3.6")
            compare(s.driver.newestAskedFrom(), "")
            compare(findRow(page, "Адрес загрузки ядра").value, "Официальный")

            tapRow(page, "Адрес загрузки ядра")
            answerText(s, "http://mirror.example/xray/")
            tryCompare(s.driver.controller.notifications, "message", "Адрес загрузки ядра должен начинаться с https://")
            compare(findRow(page, "Адрес загрузки ядра").value, "Официальный")

            tapRow(page, "Адрес загрузки ядра")
            answerText(s, "https://mirror.example/xray/")
            tryCompare(findRow(page, "Адрес загрузки ядра"), "value", "https://mirror.example/xray/")
            tryVerify(() => s.driver.newestAskedFrom() === "https://mirror.example/xray/")

            // Emptied, the official address is back.
            tapRow(page, "Адрес загрузки ядра")
            compare(answerText(s, ""), "https://mirror.example/xray/")
            tryCompare(findRow(page, "Адрес загрузки ядра"), "value", "Официальный")

            s.driver.setCoreFound(false)
            tryCompare(findNamed(page, "coreInstall"), "title", "Установить ядро")
        }

        function test_settings_say_when_systemd_is_missing() {
            const s = setUp(false)
            compare(findNamed(s.screen, "systemdMissing"), null)
            s.driver.answerBackgroundTimer(false)
            tapRow(s.screen, "Уведомления от zevi")
            tryVerify(() => findNamed(s.screen, "systemdMissing") !== null)
        }

        function test_log_viewer_keeps_to_the_newest_line_until_scrolled_up() {
            const s = setUp(false)
            open(s, "Диагностика")
            const lines = []
            for (let i = 0; i < 200; ++i)
                lines.push("line " + i)
            s.driver.setLog(lines.join("\n"))
            const logs = open(s, "Журнал")
            const view = findNamed(logs, "logView")
            tryVerify(() => view.contentHeight > view.height * 2)
            tryVerify(() => view.atEnd, 1000, "opens at the newest line")

            lines.push("line 200", "line 201")
            s.driver.setLog(lines.join("\n"))
            tryVerify(() => logs.text.endsWith("line 201"), 2500)
            tryVerify(() => view.atEnd, 1000, "follows new lines")

            // Scrolled up to read: new lines leave the view where it is.
            view.contentY = 0
            lines.push("line 202")
            s.driver.setLog(lines.join("\n"))
            tryVerify(() => logs.text.endsWith("line 202"), 2500)
            wait(50)
            compare(view.contentY, 0)
        }

        function test_log_viewer_indents_wrapped_lines() {
            const s = setUp(false)
            open(s, "Диагностика")
            const longLine = "x".repeat(600)
            s.driver.setLog("short\n" + longLine)
            const logs = open(s, "Журнал")
            const log = findNamed(logs, "logText")
            tryVerify(() => log.lineCount > 3)
            // "short" and its paragraph separator come first, then the long line.
            const start = log.positionToRectangle(6)
            const end = log.positionToRectangle(6 + longLine.length - 1)
            verify(end.y > start.y, "the long line wraps")
            verify(start.x < 2, "a line starts at the margin: " + start.x)
            verify(end.x >= 15, "its continuation is indented: " + end.x)
        }

        function test_log_viewer_snapshot_empty_and_cleared() {
            const s = setUp(false)
            const diagnostics = open(s, "Диагностика")
            let logs = open(s, "Журнал")
            verify(findNamed(logs, "emptyLog") !== null)
            compare(findNamed(logs, "emptyLog").text, "Журнал пуст")
            s.app.navigator.pop()
            tryVerify(() => s.app.navigator.currentItem === diagnostics && !s.app.navigator.busy)

            s.driver.setLog("core started\n<warning> slow")
            logs = open(s, "Журнал")
            compare(logs.text, "core started\n<warning> slow")
            compare(findNamed(logs, "emptyLog"), null)
            verify(findNamed(logs, "logText").getText(0, 100).indexOf("<warning> slow") >= 0)

            // New output shows by itself while the page is open; "Обновить" reads it at once.
            s.driver.setLog("core started\n<warning> slow\nmore")
            tryCompare(logs, "text", "core started\n<warning> slow\nmore", 2500)
            s.driver.setLog("core started\n<warning> slow\nmore\nlast")
            findNamed(s.app.contentItem, "refreshLog").clicked()
            compare(logs.text, "core started\n<warning> slow\nmore\nlast")

            findNamed(s.app.contentItem, "copyLog").clicked()
            tryCompare(s.driver.controller.notifications, "message", "Журнал скопирован")

            findNamed(s.app.contentItem, "clearLog").clicked()
            compare(logs.text, "")
            verify(findNamed(logs, "emptyLog") !== null)
        }
    }
}
