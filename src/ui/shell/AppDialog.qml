import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls

// A modal dialog: surface fill, 1-wide border outline, radius 16, centred in the window.
Popup {
    id: dialog
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 24
    width: parent ? Math.min(parent.width - 48, 400) : 400
    anchors.centerIn: parent

    Overlay.modal: Rectangle { color: AppTheme.scrim }

    background: Item {
        SoftShadow {
            anchors.fill: parent
            radius: AppTheme.current.dialogRadius
        }
        Rectangle {
            anchors.fill: parent
            color: AppTheme.current.dialogFill
            border.width: 1
            border.color: AppTheme.current.dialogOutline
            radius: AppTheme.current.dialogRadius
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 150; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 120 }
    }
}
