pragma Singleton
import QtQuick
import Zevi

// Opens the add sheet, the manual-entry page and the update dialog from anywhere. Each takes the
// context it is opened from (the shell's window when none) and the AppController (the program's
// when none), and answers with a promise that settles when it closes.
QtObject {
    id: dialogs
    // At most one update dialog in the whole program.
    property bool updateDialogOpen: false
    // The update dialog on screen, or null.
    property QtObject shownUpdateDialog: null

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

    // `release` is {version, notes, url, required}. Resolves when the dialog closes, or at once
    // when another update dialog is open.
    function showUpdateDialog(context, controller, release) {
        const window = Shell.windowFor(context)
        if (updateDialogOpen || !window || !release)
            return Promise.resolve(false)
        updateDialogOpen = true
        const owner = _controller(controller)
        const info = remoteInfo.createObject(null, { controller: owner })
        info.markUpdatePrompted(release.version)
        return new Promise(resolve => {
            let dialog = null
            try {
                dialog = updateDialog.createObject(window.contentItem, { release: release, info: info })
            } catch (failure) {
                console.warn("zevi: update dialog:", failure)
            }
            if (!dialog) {
                updateDialogOpen = false
                info.destroy()
                resolve(false)
                return
            }
            dialogs.shownUpdateDialog = dialog
            dialog.finished.connect(gone => {
                dialogs.updateDialogOpen = false
                dialogs.shownUpdateDialog = null
                resolve(true)
                if (!gone)
                    dialog.destroy()
                info.destroy()
            })
            dialog.open()
        })
    }
}
