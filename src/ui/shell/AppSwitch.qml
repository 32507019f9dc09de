import QtQuick
import QtQuick.Controls.Basic

// The on/off switch of the theme: accent track with an onAccent thumb when on, an outlined
// background track with a muted thumb when off.
Switch {
    id: control
    padding: 0
    implicitWidth: 52
    implicitHeight: 32
    focusPolicy: Qt.StrongFocus

    indicator: Rectangle {
        implicitWidth: 52
        implicitHeight: 32
        x: control.leftPadding
        y: (control.height - height) / 2
        radius: height / 2
        color: control.checked ? AppTheme.current.switchTrackOn : AppTheme.current.switchTrackOff
        border.width: AppTheme.current.switchOutlineWidth
        border.color: control.visualFocus ? AppColors.accent
                      : (control.checked ? AppTheme.current.switchOutlineOn : AppTheme.current.switchOutlineOff)

        Rectangle {
            readonly property real d: control.checked || control.down ? 24 : 16
            width: d
            height: d
            radius: d / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 4 : (control.down ? 4 : 8)
            color: control.checked ? AppTheme.current.switchThumbOn : AppTheme.current.switchThumbOff
            Behavior on x { NumberAnimation { duration: 120; easing.type: Easing.OutCubic } }
        }
    }
    contentItem: Item {}
    background: Item {}
}
