import QtQuick
import Zevi

// Opens the add sheet, the manual-entry page and the update dialog. Each takes the context it is
// opened from (the shell's window when none) and the AppController (the program's when none), and
// answers with a promise that settles when it closes. Not a singleton: screens hold one each,
// while the one-update-dialog rule lives in UpdateDialogGuard.
QtObject {
    id: dialogs

    property Component addSheet: Component { AddSheet {} }
    property Component manualScreen: Component { ManualImportScreen {} }
    property Component updateDialog: Component { UpdateDialog {} }
    property Component remoteInfo: Component { RemoteInfo {} }

    function _controller(controller) {
        return controller ? controller : App.controller
    }

    function showAddSheet(context, controller) {
        const window = Shell.windowFor(context)
        return new Promise(resolve => {
            if (!window) {
                resolve()
                return
            }
            const sheet = addSheet.createObject(window.contentItem, { controller: _controller(controller) })
            sheet.finished.connect(() => {
                resolve()
                sheet.destroy()
            })
            sheet.open()
        })
    }

    // Pushes the page; resolves to its result ("added" or "").
    function openManualEntry(context, controller) {
        const window = Shell.windowFor(context)
        return new Promise(resolve => {
            if (!window || !window.navigator) {
                resolve("")
                return
            }
            const page = window.navigator.push(manualScreen, { controller: _controller(controller) })
            page.finished.connect(result => resolve(result))
        })
    }

    // `release` is {version, notes, url, required}. Resolves to true when the dialog closes, or to
    // false at once when another update dialog is open.
    function showUpdateDialog(context, controller, release) {
        const window = Shell.windowFor(context)
        if (!window || !release || !release.version || !UpdateDialogGuard.claim())
            return Promise.resolve(false)
        const info = remoteInfo.createObject(null, { controller: _controller(controller) })
        info.markUpdatePrompted(release.version)
        const dialog = updateDialog.createObject(window.contentItem, { release: release, info: info })
        if (!dialog) {
            UpdateDialogGuard.release()
            info.destroy()
            return Promise.resolve(false)
        }
        UpdateDialogGuard.show(dialog)
        return new Promise(resolve => {
            dialog.finished.connect(gone => {
                UpdateDialogGuard.release()
                resolve(true)
                if (!gone)
                    dialog.destroy()
                info.destroy()
            })
            dialog.open()
        })
    }
}
