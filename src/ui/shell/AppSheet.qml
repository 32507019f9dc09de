import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls

// A modal bottom sheet: surface fill, rounded top corners, square bottom ones, no built-in grip.
// It rises from the bottom edge, is at most 640 wide, and sits above the on-screen keyboard.
Popup {
    id: sheet
    parent: Overlay.overlay
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    padding: 0
    // Qt 6.4 declares Qt.inputMethod a plain QObject, and its InputMethod type does not match the
    // object at run time: held untyped.
    readonly property var _inputMethod: Qt.inputMethod
    readonly property real keyboardHeight: _inputMethod.visible ? _inputMethod.keyboardRectangle.height : 0
    width: parent ? Math.min(parent.width, 640) : 640
    x: parent ? (parent.width - width) / 2 : 0
    y: parent ? parent.height - height - keyboardHeight : 0
    height: parent ? Math.min(implicitHeight, parent.height - 48) : implicitHeight

    Overlay.modal: Rectangle { color: AppTheme.scrim }

    background: Item {
        SoftShadow {
            width: parent.width
            height: parent.height + AppTheme.current.sheetRadius
            radius: AppTheme.current.sheetRadius
            offsetY: -4
        }
        // Square bottom corners: the rounded fill reaches below the window's edge.
        Item {
            anchors.fill: parent
            clip: true
            Rectangle {
                width: parent.width
                height: parent.height + AppTheme.current.sheetRadius
                radius: AppTheme.current.sheetRadius
                color: AppTheme.current.sheetFill
                // In the dark the sheet's edge is drawn, as the page behind is nearly as dark.
                border.width: AppColors.isDark ? 1 : 0
                border.color: AppTheme.current.dialogOutline
            }
        }
    }

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; from: 1; to: 0; duration: 150; easing.type: Easing.InCubic }
    }
}
