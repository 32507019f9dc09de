import QtQuick
import Zevi

// The program's window: the root screen on the shell, with the controller's theme and banners.
ZeviApp {
    themeSetting: App.controller ? App.controller.theme : "dark"
    notifications: App.controller ? App.controller.notifications : null
    home: Component {
        Root {
            id: root
            onAddSubscriptionRequested: dialogs.showAddSheet(root)
            onOpenManualEntry: window => dialogs.openManualEntry(window)
            onOpenUpdateDialog: (release, window) => dialogs.showUpdateDialog(window, null, release)
            onSettingsRequested: if (navigator) navigator.navigator.push(settingsScreen, { controller: App.controller })
            Dialogs { id: dialogs }
        }
    }

    Component { id: settingsScreen; SettingsScreen {} }
}
