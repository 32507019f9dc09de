import QtQuick
import QtQuick.Controls.Basic

// A 44-wide round button with a line icon, for the top bar.
AbstractButton {
    id: button
    property string iconName
    property string label
    signal tap()

    implicitWidth: 44
    implicitHeight: 44
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: tap()

    AppToolTip {
        visible: button.hovered && button.label !== ""
        text: button.label
    }

    background: Rectangle {
        radius: width / 2
        color: button.down || button.hovered ? AppColors.highlight : AppColors.surface
        border.width: button.visualFocus ? 2 : 1
        border.color: button.visualFocus ? AppTheme.current.focus : AppColors.border
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: button.iconName
            size: 19
            color: AppColors.text
        }
    }
}
