import QtQuick
import Zevi

// The program's window: the root screen on the shell, with the controller's theme and banners.
ZeviApp {
    themeSetting: App.theme
    notifications: App.notifications
    home: Component {
        Root {
            onSettingsRequested: if (navigator) navigator.navigator.push(settingsScreen, { controller: App.controller })
        }
    }

    Component { id: settingsScreen; SettingsScreen {} }
}
