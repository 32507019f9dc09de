pragma ComponentBehavior: Bound
import QtQuick
import Zevi
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The main screen: the power button, the state in words, the speeds and the servers. Wide
// windows (720 and up) put the button in a column beside the list; narrow ones dock it at the
// bottom.
Item {
    id: screen
    readonly property AppController controller: App.controller
    // Hooks for the screens that open from here.
    signal addSubscriptionRequested()
    signal settingsRequested()

    readonly property bool empty: controller ? controller.empty : true
    readonly property bool wide: width >= 720
    // Everything on the screen has been made, the server list included.
    readonly property bool ready: layout.made && _listMade
    property bool _listMade: false
    property ServerList _serverList: null
    readonly property string shownState: empty ? "idle" : (controller ? controller.state : "idle")
    readonly property bool connected: controller ? controller.state === "connected" : false
    // The core's installation from inside zevi; the card shows while no core is found.
    readonly property CoreSetup core: controller ? controller.core : null
    readonly property bool coreMissing: core ? !core.found : false
    // Milliseconds since the epoch, moved by the tick while connected.
    property double now: Date.now()

    // The timers run only while the window can be seen.
    readonly property bool shown: Window.visibility !== Window.Minimized && Window.visibility !== Window.Hidden
                                  && Application.state !== Qt.ApplicationHidden
                                  && Application.state !== Qt.ApplicationSuspended
    readonly property alias tickRunning: tickTimer.running
    readonly property alias pingRunning: pingTimer.running

    function tapPower() {
        if (empty)
            addSubscriptionRequested()
        else
            App.toggle()
    }

    onShownChanged: if (shown) now = Date.now()

    // The desktop's keys, while the dashboard is the page in front (a sheet or dialog on top
    // takes them instead).
    Shortcut {
        sequences: ["Ctrl+N"]
        enabled: screen.visible
        onActivated: screen.addSubscriptionRequested()
    }
    Shortcut {
        sequences: ["Ctrl+,"]
        enabled: screen.visible
        onActivated: screen.settingsRequested()
    }
    Shortcut {
        sequences: ["F5"]
        enabled: screen.visible && !screen.empty
        onActivated: if (screen._serverList) screen._serverList.refreshAll()
    }

    Timer {
        id: tickTimer
        interval: 1000
        repeat: true
        running: screen.shown
        onTriggered: if (screen.connected) screen.now = Date.now()
    }
    Timer {
        id: pingTimer
        interval: 60000
        repeat: true
        running: screen.shown
        onTriggered: if (screen.controller && screen.controller.selectedId) App.pingSelected()
    }

    component TopBar: RowLayout {
        spacing: 0
        RoundIconButton {
            objectName: "settingsButton"
            iconName: "settings"
            label: "Настройки"
            onTap: screen.settingsRequested()
        }
        Item {
            Layout.fillWidth: true
            implicitHeight: 44
            Image {
                anchors.centerIn: parent
                height: 30
                fillMode: Image.PreserveAspectFit
                sourceSize.height: 90
                source: "image://tint/" + AppColors.text.toString().substring(1) + "/assets/brand/wordmark.png"
            }
        }
        RoundIconButton {
            objectName: "addButton"
            iconName: "plus"
            label: "Добавить подписку"
            onTap: screen.addSubscriptionRequested()
        }
    }

    component ListArea: Item {
        id: area
        property real insetLeft
        property real insetTop
        property real insetRight
        property real insetBottom
        CoreCard {
            id: coreCard
            objectName: "coreCard"
            visible: screen.coreMissing
            core: screen.core
            x: area.insetLeft
            y: area.insetTop
            width: area.width - area.insetLeft - area.insetRight
        }
        // Below the core's card while it shows.
        readonly property real listTop: coreCard.visible ? coreCard.y + coreCard.height : 0
        EmptyList {
            anchors.fill: parent
            anchors.topMargin: area.listTop
            visible: screen.empty
            onAddRequested: screen.addSubscriptionRequested()
        }
        // Made over the frames after the layout, so that opening the dashboard with thousands of
        // servers holds up no frame.
        ComponentSlot {
            anchors.fill: parent
            anchors.topMargin: area.listTop
            fill: true
            visible: !screen.empty
            asynchronous: !screen._listMade
            onLoaded: screen._listMade = true
            component: ServerList {
                id: serverList
                objectName: "serverList"
                controller: screen.controller
                topInset: area.insetTop
                bottomInset: area.insetBottom
                leftInset: area.insetLeft
                rightInset: area.insetRight
                onAddSubscriptionRequested: screen.addSubscriptionRequested()
                Component.onCompleted: screen._serverList = serverList
                remoteCards: Component {
                    RemoteCards {
                        width: parent ? parent.width : 0
                        controller: serverList.controller
                    }
                }
            }
        }
    }

    // The two speeds side by side, each in half of the pair's width.
    component SpeedPair: Item {
        property bool active: false
        implicitHeight: Math.max(down.implicitHeight, up.implicitHeight)
        SpeedMeter {
            id: down
            width: parent.width / 2
            icon: "download"
            perSecond: screen.controller ? screen.controller.downSpeed : 0
            sinceConnect: screen.controller ? screen.controller.downTotal : 0
            active: parent.active
        }
        SpeedMeter {
            id: up
            x: parent.width / 2
            width: parent.width / 2
            icon: "upload"
            perSecond: screen.controller ? screen.controller.upSpeed : 0
            sinceConnect: screen.controller ? screen.controller.upTotal : 0
            active: parent.active
        }
    }

    // The first layout is made over the frames after the screen's own, so that showing the
    // dashboard holds up no frame; switching between the two later is immediate.
    ComponentSlot {
        id: layout
        property bool made: false
        anchors.fill: parent
        fill: true
        asynchronous: !made
        component: screen.wide ? wideLayout : narrowLayout
        onLoaded: made = true
    }

    Component {
        id: wideLayout
        RowLayout {
            objectName: "wideLayout"
            spacing: 0
            ColumnLayout {
                Layout.preferredWidth: 380
                Layout.maximumWidth: 380
                Layout.minimumWidth: 380
                Layout.fillHeight: true
                spacing: 0
                TopBar {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                }
                // The button, the state and the speeds, centred in the space below the top bar.
                // A positioner, not a layout: a layout made while there were no servers did not
                // place the speeds once they turned visible.
                Item {
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Column {
                        width: parent.width
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 0
                        PowerButton {
                            objectName: "powerButton"
                            anchors.horizontalCenter: parent.horizontalCenter
                            state: screen.shownState
                            size: 220
                            compact: false
                            autofocus: true
                            onTap: screen.tapPower()
                        }
                        Item { width: 1; height: 24 }
                        StatusText {
                            objectName: "statusText"
                            width: parent.width
                            controller: screen.controller
                            large: true
                            empty: screen.empty
                            now: screen.now
                        }
                        Item { width: 1; height: 24 }
                        SpeedPair {
                            objectName: "speeds"
                            width: 280
                            anchors.horizontalCenter: parent.horizontalCenter
                            visible: !screen.empty
                            active: screen.connected
                        }
                    }
                }
            }
            Rectangle {
                Layout.fillHeight: true
                Layout.preferredWidth: 0.5
                Layout.maximumWidth: 0.5
                color: AppColors.border
            }
            ListArea {
                Layout.fillWidth: true
                Layout.fillHeight: true
                insetLeft: 16
                insetTop: 16
                insetRight: 16
                insetBottom: 24
            }
        }
    }

    Component {
        id: narrowLayout
        ColumnLayout {
            objectName: "narrowLayout"
            spacing: 0
            TopBar {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                Layout.bottomMargin: 8
            }
            ListArea {
                Layout.fillWidth: true
                Layout.fillHeight: true
                insetLeft: 12
                insetTop: 4
                insetRight: 12
                insetBottom: 16
            }
            // The dock: state, speeds and the button along the bottom edge.
            Rectangle {
                objectName: "dock"
                Layout.fillWidth: true
                implicitHeight: dockColumn.implicitHeight + 24
                color: AppColors.surface
                Rectangle {
                    width: parent.width
                    height: 0.5
                    color: AppColors.border
                }
                ColumnLayout {
                    id: dockColumn
                    x: 16
                    y: 12
                    width: parent.width - 32
                    spacing: 12
                    StatusText {
                        objectName: "statusText"
                        Layout.fillWidth: true
                        controller: screen.controller
                        large: false
                        empty: screen.empty
                        now: screen.now
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 0
                        SpeedMeter {
                            objectName: "downloadSpeed"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            icon: "download"
                            perSecond: screen.controller ? screen.controller.downSpeed : 0
                            sinceConnect: screen.controller ? screen.controller.downTotal : 0
                            active: screen.connected
                        }
                        PowerButton {
                            objectName: "powerButton"
                            state: screen.shownState
                            size: 88
                            compact: true
                            autofocus: false
                            onTap: screen.tapPower()
                        }
                        SpeedMeter {
                            objectName: "uploadSpeed"
                            Layout.fillWidth: true
                            Layout.preferredWidth: 1
                            icon: "upload"
                            perSecond: screen.controller ? screen.controller.upSpeed : 0
                            sinceConnect: screen.controller ? screen.controller.upTotal : 0
                            active: screen.connected
                        }
                    }
                }
            }
        }
    }
}
