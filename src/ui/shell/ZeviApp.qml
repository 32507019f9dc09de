import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The window: the page stack under the banner layer, the theme chosen by the setting (or the
// desktop's preference), and keyboard use. It keeps no state of its own: the controller sets
// `themeSetting` and `notifications`.
ApplicationWindow {
    id: app

    // "dark", "light" or "system", as the settings record names them.
    property string themeSetting: "dark"
    // The controller's NotificationService.
    property NotificationService notifications: null
    // The first page; a blank page in the background colour until one is given.
    property Component home: null
    // The page stack: screens push pages and open dialogs through it.
    readonly property alias navigator: stack
    readonly property bool dark: themeSetting === "dark"
                                 || (themeSetting === "system" && DesktopColorScheme.dark)

    title: "zevi"
    width: 1000
    height: 720
    minimumWidth: 360
    minimumHeight: 560
    visible: true
    color: AppColors.background
    font.family: AppTheme.current.fontFamily
    font.pixelSize: TextStyles.styleBody.size

    palette {
        window: AppColors.background
        windowText: AppColors.text
        base: AppColors.surface
        alternateBase: AppColors.highlight
        text: AppColors.text
        button: AppColors.surface
        buttonText: AppColors.text
        brightText: AppColors.onAccent
        highlight: AppColors.accent
        highlightedText: AppColors.onAccent
        placeholderText: AppColors.muted
        toolTipBase: AppColors.surface
        toolTipText: AppColors.text
        light: AppColors.highlight
        midlight: AppColors.highlight
        mid: AppColors.border
        dark: AppColors.muted
        shadow: AppColors.border
        link: AppColors.accent
    }

    Binding {
        target: AppColors
        property: "isDark"
        value: app.dark
    }

    Component.onCompleted: Shell.navigatorKey = app

    NotificationHost {
        id: host
        anchors.fill: parent
        service: app.notifications

        StackView {
            id: stack
            anchors.fill: parent
            initialItem: app.home ? app.home : blankPage
        }
    }

    Component {
        id: blankPage
        Rectangle { color: AppColors.background }
    }

    KeyboardNavigation {
        window: app
        onDismissRequested: if (stack.depth > 1) stack.pop()
    }
    // Closing the window is the program's one way out: it shuts down as from the tray's «Выход».
    Shortcut {
        sequences: ["Ctrl+Q"]
        onActivated: app.close()
    }
}
