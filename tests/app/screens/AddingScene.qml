import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The add sheet, the manual-entry page, the update dialog and the remote cards, for the
// screenshots. `drivers` maps a remote state ("update", "required", "announcement", "warning")
// to a ControllerDriver whose maker's document offers it; set by the renderer.
ZeviApp {
    id: app
    home: Component { Rectangle { color: AppColors.background } }

    property var drivers: ({})
    property QtObject sheet: null

    function controllerOf(name) { return drivers[name] ? drivers[name].controller : null }

    function showSheet() {
        sheet = sheetComponent.createObject(app.contentItem, { controller: controllerOf("update") })
        sheet.open()
        return sheet
    }
    function showSheetBusy() { showSheet().busy = true }
    function showSheetError() {
        clipboard.setClipboardText("")
        showSheet()._paste()
    }
    function showManual() { navigator.push(manualComponent, { controller: controllerOf("update") }) }
    function showManualError() {
        const page = navigator.push(manualComponent, { controller: controllerOf("update") })
        findInput(page).text = "hello"
        page._submit()
    }
    function findInput(item) {
        if (item.objectName === "manualInput")
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = findInput(item.children[i])
            if (found)
                return found
        }
        return null
    }
    function showUpdateDialog(name) {
        const info = infoComponent.createObject(app, { controller: controllerOf(name) })
        dialogs.showUpdateDialog(app.contentItem, controllerOf(name), info.availableUpdate)
        info.destroy()
    }
    function showUpdate() { showUpdateDialog("update") }
    function showRequired() { showUpdateDialog("required") }
    function showCards(name) { navigator.push(cardsPage, { controller: controllerOf(name) }) }
    function showCardsUpdate() { showCards("update") }
    function showCardsRequired() { showCards("required") }
    function showCardsAnnouncement() { showCards("announcement") }
    function showCardsWarning() { showCards("warning") }
    function clear() {
        if (sheet) {
            sheet.destroy()
            sheet = null
        }
        if (UpdateDialogGuard.dialog)
            UpdateDialogGuard.dialog.close()
    }

    Dialogs { id: dialogs }
    ImportActions { id: clipboard }
    Component { id: sheetComponent; AddSheet {} }
    Component { id: manualComponent; ManualImportScreen {} }
    Component { id: infoComponent; RemoteInfo {} }
    Component {
        id: cardsPage
        Rectangle {
            id: page
            property QtObject controller: null
            color: AppColors.background
            ServerList {
                width: Math.min(parent.width, 720)
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter
                controller: page.controller
                topInset: 16
                leftInset: 16
                rightInset: 16
                bottomInset: 16
                remoteCards: Component { RemoteCards { controller: page.controller } }
            }
        }
    }
}
