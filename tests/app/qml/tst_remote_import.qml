import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 600
    height: 400

    NotificationDriver { id: driver }

    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800; notifications: driver.service }
    }
    Component {
        id: screenComponent
        RemoteImportScreen {}
    }

    TestCase {
        name: "RemoteImport"
        when: windowShown

        property var app: null
        // What the open screen finished with, in order.
        property var results: []

        function init() {
            PhoneNetwork.online = true
            driver.service.hide()
            app = createTemporaryObject(appComponent, root)
        }

        // Pushes the screen as the add sheet does and records what it finishes with.
        function open(importer) {
            const screen = app.navigator.push(screenComponent, { importer: importer })
            const seen = []
            results = seen
            screen.finished.connect(result => seen.push(result))
            tryVerify(() => app.navigator.busy === false, 1000)
            return screen
        }

        // What a phone's browser does, sent to the loopback side of the page address.
        function request(address, body) {
            const xhr = new XMLHttpRequest()
            let done = false
            xhr.onreadystatechange = () => { if (xhr.readyState === XMLHttpRequest.DONE) done = true }
            xhr.open(body === undefined ? "GET" : "POST", address.replace(/^http:\/\/[^:/]+/, "http://127.0.0.1"))
            if (body !== undefined)
                xhr.setRequestHeader("Content-Type", "application/x-www-form-urlencoded")
            xhr.send(body === undefined ? null : body)
            tryVerify(() => done, 3000)
            return xhr
        }

        function test_shows_the_page_address_as_a_qr_code() {
            const screen = open(link => true)
            verify(/^http:\/\/192\.168\.1\.23:[0-9]+\/[0-9a-f]{16}$/.test(screen.pageAddress), screen.pageAddress)
            verify(findChild(screen, "qrCard").visible)
            verify(findChild(screen, "qrCode").modules >= 21)
            compare(findChild(screen, "remoteImportAddress").text, "Телефон должен быть в той же сети: " + screen.pageAddress)
            verify(!findChild(screen, "remoteImportError").visible)

            const page = request(screen.pageAddress)
            compare(page.status, 200)
            verify(page.responseText.indexOf("Отправить") >= 0)
        }

        function test_without_a_network_shows_the_reason_instead() {
            PhoneNetwork.online = false
            const screen = open(link => true)
            compare(screen.pageAddress, "")
            verify(!findChild(screen, "qrCard").visible)
            const error = findChild(screen, "remoteImportError")
            verify(error.visible)
            compare(error.text, "Устройство не подключено к локальной сети")
            verify(Qt.colorEqual(error.color, AppColors.danger))
        }

        function test_import_outcomes_data() {
            return [
                { tag: "added", importer: link => Promise.resolve(true), closes: true, toast: true },
                { tag: "added without a promise", importer: link => true, closes: true, toast: true },
                { tag: "already there", importer: link => Promise.resolve(false), closes: true, toast: false },
                { tag: "fails", importer: link => Promise.reject(new Error("Это не похоже на ссылку подписки")),
                  closes: false, toast: false },
                { tag: "throws", importer: link => { throw new Error("Это не похоже на ссылку подписки") },
                  closes: false, toast: false },
            ]
        }

        function test_import_outcomes(data) {
            const links = []
            const screen = open(link => { links.push(link); return data.importer(link) })
            const address = screen.pageAddress
            const reply = request(address, "link=%20%20https%3A%2F%2Fx.example%2Fsub%20")
            compare(reply.status, 200)
            verify(reply.responseText.indexOf("Готово") >= 0)
            tryCompare(links, "length", 1, 2000)
            compare(links[0], "https://x.example/sub")

            if (data.closes) {
                tryVerify(() => results.length === 1, 2000)
                compare(results, ["added"])
                tryCompare(app.navigator, "depth", 1, 2000)
                // The page went with the screen.
                compare(request(address).status, 0)
            } else {
                tryCompare(screen, "errorText", "Это не похоже на ссылку подписки", 2000)
                verify(findChild(screen, "remoteImportError").visible)
                verify(screen.isOpen)
                compare(results, [])
                compare(screen.importing, false)
                // The phone may try again.
                request(address, "link=second")
                tryCompare(links, "length", 2, 2000)
            }
            compare(driver.service.showing, data.toast)
            if (data.toast)
                compare(driver.service.message, "Подписка добавлена")
        }

        function test_an_empty_link_imports_nothing() {
            const links = []
            const screen = open(link => { links.push(link); return true })
            compare(request(screen.pageAddress, "link=+%20%0A").status, 200)
            wait(100)
            compare(links, [])
            verify(screen.isOpen)
        }

        function test_leaving_stops_the_page_and_a_late_import_only_notifies() {
            let finishImport = null
            const screen = open(link => new Promise(resolve => finishImport = resolve))
            const address = screen.pageAddress
            request(address, "link=https%3A%2F%2Fx.example%2Fsub")
            tryVerify(() => finishImport !== null, 2000)

            mouseClick(findChild(screen, "remoteImportBack"))
            compare(results, [""])
            tryCompare(app.navigator, "depth", 1, 2000)
            compare(request(address).status, 0)

            finishImport(true)
            tryCompare(driver.service, "showing", true, 1000)
            compare(driver.service.message, "Подписка добавлена")
            compare(results, [""])
        }
    }
}
