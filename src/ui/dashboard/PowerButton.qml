pragma ComponentBehavior: Bound
import QtQuick
import Zevi
import QtQuick.Controls.Basic

// The round connect button. Its look follows `state` (the connection's state name); while
// connecting or stopping a quarter arc turns around the ring once per 1.4 s.
AbstractButton {
    id: button
    property string state: "idle"
    property real size: 220
    property bool compact: false
    property bool autofocus: false
    signal tap()

    readonly property bool busy: state === "connecting" || state === "stopping"
    readonly property bool connected: state === "connected"
    // Exposed for tests: the turn of the arc, 0..1.
    readonly property real spin: _face.spin

    implicitWidth: size
    implicitHeight: size
    focusPolicy: Qt.StrongFocus
    hoverEnabled: false
    focus: autofocus
    Accessible.role: Accessible.Button
    Accessible.name: connected ? "Отключить" : "Подключить"
    // Only the circle is the target, not the square's corners.
    containmentMask: QtObject {
        function contains(point: point): bool {
            const dx = point.x - button.width / 2
            const dy = point.y - button.height / 2
            return dx * dx + dy * dy <= (button.size / 2) * (button.size / 2)
        }
    }
    onClicked: tap()

    Component.onCompleted: if (autofocus) forceActiveFocus()

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Face: Item {
        readonly property real spin: painter.progress
        RingPainter {
            id: painter
            anchors.fill: parent
            ringColor: button.connected ? AppColors.accent : AppTheme.current.controlOutline
            arcColor: AppColors.accent
            spinning: button.busy

            NumberAnimation on progress {
                id: spinAnimation
                from: 0
                to: 1
                duration: 1400
                loops: Animation.Infinite
                running: button.busy
                onRunningChanged: if (!running) painter.progress = 0
            }
        }

        Rectangle {
            id: disc
            anchors.centerIn: parent
            width: button.size * (button.compact ? 0.84 : 0.74)
            height: width
            radius: width / 2
            color: button.connected ? AppColors.accent : (button.down ? AppColors.highlight : AppColors.surface)
            border.width: button.connected ? 0 : 1
            border.color: AppTheme.current.controlOutline
            Behavior on color { ColorAnimation { duration: 200 } }
            Behavior on border.width { NumberAnimation { duration: 200 } }
        }

        Rectangle {
            anchors.centerIn: parent
            width: disc.width + 6
            height: width
            radius: width / 2
            color: "transparent"
            border.width: 2
            border.color: AppTheme.current.focus
            visible: button.visualFocus
        }
    }

    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: "power"
            size: button.size * (button.compact ? 0.38 : 0.22)
            color: button.connected ? AppColors.onAccent : (button.busy ? AppColors.accent : AppColors.text)
        }
    }
    // Made here rather than in `background`, so that the control above can read it.
    readonly property Face _face: Face {}
    background: _face
}
