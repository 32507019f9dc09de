import QtQuick
import Zevi

// The program's window: the root screen on the shell, with the controller's theme and banners.
ZeviApp {
    themeSetting: App.theme
    notifications: App.notifications
    home: Component {
        Root {
            id: root
            onAddSubscriptionRequested: Dialogs.showAddSheet(root)
            onOpenManualEntry: window => Dialogs.openManualEntry(window)
            onOpenUpdateDialog: (release, window) => Dialogs.showUpdateDialog(window, null, release)
        }
    }
}
