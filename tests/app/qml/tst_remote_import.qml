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

        // A phone sends a link: it loads the form, then posts it.
        function send(address, body) {
            compare(request(address).status, 200)
            return request(address, body)
        }

        function test_shows_the_page_address_as_a_qr_code() {
            const screen = open(link => ({ done: true, error: "" }))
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
            const screen = open(link => ({ done: true, error: "" }))
            compare(screen.pageAddress, "")
            verify(!findChild(screen, "qrCard").visible)
            const error = findChild(screen, "remoteImportError")
            verify(error.visible)
            compare(error.text, "Устройство не подключено к локальной сети")
            verify(Qt.colorEqual(error.color, AppColors.danger))
        }

        function test_import_outcomes_data() {
            return [
                { tag: "added", importer: link => Promise.resolve({ done: true, error: "" }), closes: true, toast: true },
                { tag: "added without a promise", importer: link => ({ done: true, error: "" }), closes: true, toast: true },
                { tag: "already there", importer: link => Promise.resolve({ done: false, error: "" }), closes: true,
                  toast: false },
                { tag: "fails", importer: link => Promise.resolve({ done: false, error: "Это не похоже на ссылку подписки" }),
                  closes: false, toast: false },
                { tag: "fails without a promise", importer: link => ({ done: false, error: "Это не похоже на ссылку подписки" }),
                  closes: false, toast: false },
            ]
        }

        function test_import_outcomes(data) {
            const links = []
            const screen = open(link => { links.push(link); return data.importer(link) })
            const address = screen.pageAddress
            const reply = send(address, "link=%20%20https%3A%2F%2Fx.example%2Fsub%20")
            compare(reply.status, 200)
            verify(reply.responseText.indexOf("Готово") >= 0)
            // The link waits, masked, for the user's word.
            tryCompare(screen, "reviewedLink", "x.example/••••••", 2000)
            verify(findChild(screen, "remoteImportReview").visible)
            verify(!findChild(screen, "qrCard").visible)
            compare(findChild(screen, "remoteImportLink").text, "x.example/••••••")
            wait(50)
            compare(links, [])
            mouseClick(findChild(screen, "remoteImportAccept"))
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
                verify(!findChild(screen, "remoteImportReview").visible)
                verify(findChild(screen, "qrCard").visible)
                // The phone may try again.
                compare(send(address, "link=second").status, 200)
                tryCompare(screen, "reviewedLink", "••••••", 2000)
                mouseClick(findChild(screen, "remoteImportAccept"))
                tryCompare(links, "length", 2, 2000)
            }
            compare(driver.service.showing, data.toast)
            if (data.toast)
                compare(driver.service.message, "Подписка добавлена")
        }

        function test_an_empty_link_imports_nothing() {
            const links = []
            const screen = open(link => { links.push(link); return { done: true, error: "" } })
            const reply = send(screen.pageAddress, "link=+%20%0A")
            compare(reply.status, 400)
            verify(reply.responseText.indexOf("Вставьте ссылку в поле") >= 0)
            wait(100)
            compare(links, [])
            compare(screen.reviewedLink, "")
            verify(screen.isOpen)
        }

        function test_cancel_drops_the_link_and_serves_the_code_again() {
            const links = []
            const screen = open(link => { links.push(link); return { done: true, error: "" } })
            compare(send(screen.pageAddress, "link=https%3A%2F%2Fevil.example%2Fs").status, 200)
            tryCompare(screen, "reviewedLink", "evil.example/••••••", 2000)
            mouseClick(findChild(screen, "remoteImportDecline"))
            compare(screen.reviewedLink, "")
            verify(findChild(screen, "qrCard").visible)
            wait(50)
            compare(links, [])
            verify(screen.isOpen)
            compare(send(screen.pageAddress, "link=https%3A%2F%2Fmine.example%2Fs").status, 200)
            tryCompare(screen, "reviewedLink", "mine.example/••••••", 2000)
        }

        function test_after_its_time_the_page_closes_and_starts_again_on_request() {
            const screen = open(link => ({ done: true, error: "" }))
            screen.server.lifetimeMs = 200
            screen.server._start()
            const address = screen.pageAddress
            verify(address !== "")
            const expired = findChild(screen, "remoteImportExpired")
            tryVerify(() => expired.visible, 3000)
            compare(expired.text, "Страница для телефона закрыта: прошло 10 минут")
            compare(screen.pageAddress, "")
            verify(!findChild(screen, "qrCard").visible)
            compare(request(address).status, 0)

            screen.server.lifetimeMs = 600000
            mouseClick(findChild(screen, "remoteImportRestart"))
            tryVerify(() => screen.pageAddress !== "", 2000)
            verify(screen.pageAddress !== address)
            verify(!expired.visible)
            verify(findChild(screen, "qrCard").visible)
            compare(request(screen.pageAddress).status, 200)
        }

        function test_leaving_stops_the_page_and_a_late_import_only_notifies() {
            let finishImport = null
            const screen = open(link => new Promise(resolve => finishImport = resolve))
            const address = screen.pageAddress
            send(address, "link=https%3A%2F%2Fx.example%2Fsub")
            tryCompare(screen, "reviewedLink", "x.example/••••••", 2000)
            mouseClick(findChild(screen, "remoteImportAccept"))
            tryVerify(() => finishImport !== null, 2000)
            verify(findChild(screen, "remoteImportAccept").loading)

            mouseClick(findChild(screen, "pageBack"))
            compare(results, [""])
            tryCompare(app.navigator, "depth", 1, 2000)
            compare(request(address).status, 0)

            finishImport({ done: true, error: "" })
            tryCompare(driver.service, "showing", true, 1000)
            compare(driver.service.message, "Подписка добавлена")
            compare(results, [""])
        }
    }
}
