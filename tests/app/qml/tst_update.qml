import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 600
    height: 400

    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800 }
    }
    Component {
        id: driverComponent
        ControllerDriver {}
    }
    Dialogs { id: dialogs }
    Component {
        id: cardsComponent
        RemoteCards { width: 440 }
    }

    TestCase {
        name: "UpdateAndRemoteCards"
        when: windowShown

        property var app: null
        property var driver: null

        // `release`: [version, minVersion, notes] or null; `announcement`: [id, text, warning] or null.
        function start(release, announcement) {
            driver = createTemporaryObject(driverComponent, root)
            if (release)
                driver.offerRelease(release[0], release[1], release[2])
            if (announcement)
                driver.announce(announcement[0], announcement[1], announcement[2])
            driver.start("manual")
            app = createTemporaryObject(appComponent, root)
            return createTemporaryObject(cardsComponent, app.contentItem, { controller: driver.controller })
        }

        function cleanup() {
            if (UpdateDialogGuard.dialog)
                UpdateDialogGuard.dialog.close()
            tryCompare(UpdateDialogGuard, "open", false, 1000)
        }

        function text(item, name) {
            return findChild(item, name).text
        }

        function dialogShown() {
            tryVerify(() => UpdateDialogGuard.dialog !== null && UpdateDialogGuard.dialog.opened, 1000)
            return UpdateDialogGuard.dialog
        }

        function test_cards_data() {
            return [
                { tag: "optional update without notes", release: ["1.7.0", "", ""],
                  title: "Доступна версия 1.7.0", text: "Нажмите, чтобы установить", closable: true,
                  dialogTitle: "Новая версия 1.7.0", notes: "Приложение стало лучше.", requiredLine: false },
                { tag: "optional update with notes", release: ["1.7.0", "", "Быстрее подключается"],
                  title: "Доступна версия 1.7.0", text: "Быстрее подключается", closable: true,
                  dialogTitle: "Новая версия 1.7.0", notes: "Быстрее подключается", requiredLine: false },
                { tag: "required update", release: ["1.8.0", "1.7.0", ""],
                  title: "Обновите приложение", text: "В этой версии могут не работать подключения", closable: false,
                  dialogTitle: "Нужно обновить zevi", notes: "Приложение стало лучше.", requiredLine: true },
            ]
        }
        function test_cards(data) {
            const cards = start(data.release, null)
            const card = findChild(cards, "updateCard")
            verify(card.visible)
            verify(!findChild(cards, "announcementCard").visible)
            compare(text(card, "remoteCardTitle"), data.title)
            compare(text(card, "remoteCardText"), data.text)
            verify(Qt.colorEqual(findChild(card, "remoteCardText").color, AppColors.muted))
            compare(findChild(card, "remoteCardClose").visible, data.closable)
            compare(driver.promptedVersion(), "")

            mouseClick(card)
            const dialog = dialogShown()
            compare(text(dialog.contentItem, "updateTitle"), data.dialogTitle)
            compare(text(dialog.contentItem, "updateNotes"), data.notes)
            compare(findChild(dialog.contentItem, "updateRequiredLine").visible, data.requiredLine)
            verify(!findChild(dialog.contentItem, "updateConnectedLine").visible)
            // Opening from the card records the prompt, so the automatic one stays quiet.
            tryVerify(() => driver.promptedVersion() === data.release[0], 1000)
        }

        function test_closing_the_optional_update_card_dismisses_that_version() {
            const cards = start(["1.7.0", "", ""], null)
            const card = findChild(cards, "updateCard")
            mouseClick(findChild(card, "remoteCardClose"))
            tryCompare(card, "visible", false, 1000)
            compare(UpdateDialogGuard.open, false)
        }

        function test_announcement_card_data() {
            return [
                { tag: "warning", warning: true, icon: "circle-alert", colour: "danger" },
                { tag: "info", warning: false, icon: "info", colour: "muted" },
            ]
        }
        function test_announcement_card(data) {
            const cards = start(null, ["a1", "Плановые работы в субботу", data.warning])
            verify(!findChild(cards, "updateCard").visible)
            const card = findChild(cards, "announcementCard")
            verify(card.visible)
            compare(card.iconName, data.icon)
            verify(Qt.colorEqual(card.iconColor, AppColors[data.colour]))
            verify(!findChild(card, "remoteCardTitle").visible)
            compare(text(card, "remoteCardText"), "Плановые работы в субботу")
            verify(Qt.colorEqual(findChild(card, "remoteCardText").color, AppColors.text))
            mouseClick(card)
            compare(UpdateDialogGuard.open, false)
            mouseClick(findChild(card, "remoteCardClose"))
            tryCompare(card, "visible", false, 1000)
        }

        function test_one_update_dialog_at_a_time() {
            start(null, null)
            const release = { version: "1.7.0", notes: "", url: "https://example.com/a.deb", required: false }
            let firstClosed = false
            dialogs.showUpdateDialog(app.contentItem, driver.controller, release).then(() => firstClosed = true)
            const first = dialogShown()
            let second = null
            dialogs.showUpdateDialog(app.contentItem, driver.controller, release).then(shown => second = shown)
            tryVerify(() => second === false, 1000)
            compare(UpdateDialogGuard.dialog, first)

            // Clicking outside does not close it; "Позже" does, and frees the guard.
            mouseClick(app.contentItem, 5, 5)
            verify(first.opened)
            mouseClick(findChild(first.contentItem, "updateLater"))
            tryVerify(() => firstClosed, 1000)
            compare(UpdateDialogGuard.open, false)
            dialogs.showUpdateDialog(app.contentItem, driver.controller, release)
            verify(dialogShown() !== first)
        }

        function test_install_opens_the_release_address_and_closes() {
            start(["1.7.0", "", ""], null)
            driver.publish("connected")
            const release = { version: "1.7.0", notes: "", url: "https://example.com/zevi-arm64.deb", required: false }
            dialogs.showUpdateDialog(app.contentItem, driver.controller, release)
            const dialog = dialogShown()
            const opened = []
            dialog.openUrl = url => opened.push(url)
            tryVerify(() => findChild(dialog.contentItem, "updateConnectedLine").visible, 1000)
            compare(text(dialog.contentItem, "updateConnectedLine"), "На время установки VPN отключится.")
            verify(findChild(dialog.contentItem, "updateInstall").focus)
            mouseClick(findChild(dialog.contentItem, "updateInstall"))
            compare(opened, ["https://example.com/zevi-arm64.deb"])
            tryCompare(UpdateDialogGuard, "open", false, 1000)
        }
    }
}
