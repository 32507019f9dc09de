import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 600
    height: 400

    readonly property string panel: "https://panel.example.com/sub/8f3a2c"
    readonly property string fresh: "https://new.example.net/sub/42"
    readonly property string trojanLink: "trojan://secret@t.example.org:443#Токио"

    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800 }
    }
    Component {
        id: driverComponent
        ControllerDriver {}
    }
    Dialogs { id: dialogs }
    ImportActions { id: clipboard }
    Component {
        id: sheetComponent
        AddSheet {}
    }

    TestCase {
        name: "AddSheet"
        when: windowShown

        property var app: null
        property var driver: null
        property var service: null

        function init() {
            driver = createTemporaryObject(driverComponent, root)
            driver.answerPanel(root.fresh, [root.trojanLink])
            driver.start("demo")
            service = driver.controller.notifications
            app = createTemporaryObject(appComponent, root, { notifications: service })
            clipboard.setClipboardText("")
        }

        function openSheet() {
            const sheet = createTemporaryObject(sheetComponent, app.contentItem, { controller: driver.controller })
            sheet.open()
            tryCompare(sheet, "opened", true, 1000)
            return sheet
        }

        function openManual() {
            const page = app.navigator.push(dialogs.manualScreen, { controller: driver.controller })
            const results = []
            page.finished.connect(result => results.push(result))
            tryCompare(app.navigator, "busy", false, 1000)
            return { page: page, results: results }
        }

        function test_paste_with_an_empty_clipboard_data() {
            return [{ tag: "empty", clip: "" }, { tag: "blanks", clip: "  \n\t " }]
        }
        function test_paste_with_an_empty_clipboard(data) {
            clipboard.setClipboardText(data.clip)
            const sheet = openSheet()
            mouseClick(findChild(sheet.contentItem, "addPaste"))
            compare(sheet.error, "В буфере обмена пусто. Сначала скопируйте ссылку на подписку")
            verify(findChild(sheet.contentItem, "addError").visible)
            verify(sheet.opened)
            sheet.close()
            tryCompare(sheet, "visible", false, 1000)

            const manual = openManual()
            findChild(manual.page, "manualInput").text = "draft"
            mouseClick(findChild(manual.page, "manualPaste"))
            compare(manual.page.error, "В буфере обмена пусто")
            compare(manual.page.input, "draft")
        }

        function test_paste_fills_the_field_and_clears_the_error() {
            const manual = openManual()
            mouseClick(findChild(manual.page, "manualSubmit"))
            compare(manual.page.error, "Вставьте ссылку на подписку или сервер")
            clipboard.setClipboardText("  " + root.fresh + "\n")
            mouseClick(findChild(manual.page, "manualPaste"))
            compare(manual.page.input, root.fresh)
            compare(manual.page.error, "")
        }

        function test_sheet_import_outcomes_data() {
            return [
                { tag: "new address", clip: root.fresh, closes: true, notice: "Подписка добавлена", error: "" },
                { tag: "already subscribed", clip: root.panel, closes: true, notice: "", error: "" },
                { tag: "fails", clip: "https://down.example.com/sub", closes: false, notice: "", error: "Файл недоступен" },
                { tag: "not a link", clip: "hello", closes: false, notice: "", error: "Это не похоже на ссылку подписки" },
            ]
        }
        function test_sheet_import_outcomes(data) {
            clipboard.setClipboardText(data.clip)
            const sheet = openSheet()
            let finished = 0
            sheet.finished.connect(() => finished++)
            mouseClick(findChild(sheet.contentItem, "addPaste"))
            tryCompare(sheet, "busy", false, 2000)
            compare(sheet.error, data.error)
            if (data.closes) {
                tryCompare(sheet, "visible", false, 1000)
                compare(finished, 1)
            } else {
                verify(sheet.opened)
                compare(finished, 0)
                verify(findChild(sheet.contentItem, "addError").visible)
            }
            compare(service.showing, data.notice !== "")
            if (data.notice !== "")
                compare(service.message, data.notice)
        }

        function test_while_importing_the_choices_are_disabled() {
            driver.answerPanel(root.fresh, [root.trojanLink], 400)
            clipboard.setClipboardText(root.fresh)
            const sheet = openSheet()
            const before = driver.fetches()
            const paste = findChild(sheet.contentItem, "addPaste")
            mouseClick(paste)
            verify(sheet.busy)
            verify(findChild(sheet.contentItem, "addProgress").visible)
            for (const name of ["addPaste", "addRemote", "addManual"])
                verify(!findChild(sheet.contentItem, name).enabled, name)
            mouseClick(paste)
            tryCompare(sheet, "visible", false, 3000)
            compare(driver.fetches(), before + 1)
        }

        function test_manual_entry_from_the_sheet_closes_both() {
            const sheet = openSheet()
            let finished = 0
            sheet.finished.connect(() => finished++)
            mouseClick(findChild(sheet.contentItem, "addManual"))
            tryCompare(app.navigator, "depth", 2, 1000)
            tryCompare(sheet, "visible", false, 1000)
            tryCompare(app.navigator, "busy", false, 1000)
            const page = app.navigator.currentItem
            compare(page.objectName, "manualImportScreen")
            tryVerify(() => findChild(page, "manualInput").textArea.activeFocus, 1000, "the field takes the keyboard")
            findChild(page, "manualInput").text = root.panel
            mouseClick(findChild(page, "manualSubmit"))
            tryCompare(app.navigator, "depth", 1, 2000)
            compare(finished, 1)
            verify(!sheet.visible)
            // Already subscribed: no success notice.
            compare(service.showing, false)
        }

        function test_leaving_manual_entry_brings_the_sheet_back() {
            const sheet = openSheet()
            mouseClick(findChild(sheet.contentItem, "addManual"))
            tryCompare(app.navigator, "depth", 2, 1000)
            app.navigator.pop()
            tryCompare(sheet, "opened", true, 1000)
        }

        function test_phone_page_importer_data() {
            return [
                { tag: "added", link: root.fresh, outcome: "added" },
                { tag: "already there", link: root.panel, outcome: "already" },
                { tag: "fails", link: "https://down.example.com/sub", outcome: "Файл недоступен" },
            ]
        }
        // What the phone page is handed: the import's outcome, with the sentence when it failed.
        function test_phone_page_importer(data) {
            const sheet = openSheet()
            let outcome = null
            sheet._importer(data.link).then(result => outcome = result.done ? "added" : (result.error || "already"))
            tryVerify(() => outcome !== null, 2000)
            compare(outcome, data.outcome)
        }

        function test_manual_validation_data() {
            return [
                { tag: "single word", text: "hello", refused: true },
                { tag: "address without a scheme", text: "new.example.net/sub/42", refused: false },
                { tag: "share link on a later line", text: "notes\n\n" + root.trojanLink, refused: false },
                { tag: "json object", text: "{\"outbounds\": []}", refused: false },
                { tag: "json array", text: "[1]", refused: false },
            ]
        }
        function test_manual_validation(data) {
            const manual = openManual()
            const before = driver.fetches()
            findChild(manual.page, "manualInput").text = data.text
            mouseClick(findChild(manual.page, "manualSubmit"))
            if (data.refused) {
                compare(manual.page.error, "Это не похоже на ссылку. Пример: sub.example.com/abc123")
                verify(!manual.page.busy)
            } else {
                // Reached the controller: the page closed, or shows the controller's own failure.
                tryVerify(() => manual.results.length > 0 || !manual.page.busy, 2000)
                if (manual.results.length === 0)
                    verify(manual.page.error !== "" && manual.page.error.indexOf("Пример") < 0, manual.page.error)
                else
                    compare(manual.results, ["added"])
            }
            compare(driver.fetches(), before + (data.text.indexOf("example.net") >= 0 ? 1 : 0))
        }

        function test_manual_added_notifies_and_closes() {
            const manual = openManual()
            findChild(manual.page, "manualInput").text = root.trojanLink
            mouseClick(findChild(manual.page, "manualSubmit"))
            tryCompare(app.navigator, "depth", 1, 2000)
            compare(manual.results, ["added"])
            verify(service.showing)
            compare(service.message, "Подписка добавлена")
        }

        function test_failed_manual_import_keeps_the_text_and_the_next_submit_clears_the_error() {
            const down = "https://down.example.com/sub"
            driver.answerPanel(down, [], 300)
            const manual = openManual()
            findChild(manual.page, "manualInput").text = down
            mouseClick(findChild(manual.page, "manualSubmit"))
            tryCompare(manual.page, "error", "Файл недоступен", 2000)
            compare(manual.page.input, down)
            verify(findChild(manual.page, "manualError").visible)
            compare(manual.results, [])

            mouseClick(findChild(manual.page, "manualSubmit"))
            verify(manual.page.busy)
            compare(manual.page.error, "")
            verify(findChild(manual.page, "manualSubmit").loading)
            tryCompare(manual.page, "error", "Файл недоступен", 2000)
        }

        function test_dialogs_open_the_sheet_and_the_page() {
            let closed = false
            dialogs.showAddSheet(app.contentItem, driver.controller).then(() => closed = true)
            let sheet = null
            tryVerify(() => {
                sheet = findChild(app.contentItem, "addSheet") || findChild(app.overlay, "addSheet")
                return sheet !== null && sheet.opened
            }, 1000)
            sheet.close()
            tryVerify(() => closed, 1000)

            let result = null
            dialogs.openManualEntry(app.contentItem, driver.controller).then(r => result = r)
            tryCompare(app.navigator, "depth", 2, 1000)
            compare(app.navigator.currentItem.objectName, "manualImportScreen")
            app.navigator.pop()
            tryVerify(() => result === "", 1000)
        }
    }
}
