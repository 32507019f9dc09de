import QtQuick
import QtQuick.Controls.Basic

// A 40×40 tap target with a line icon and a round press highlight; named by its label.
AbstractButton {
    id: action
    property string iconName
    property string label
    property color iconColor: AppColors.text
    signal tap()

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: tap()

    AppToolTip {
        visible: action.hovered && action.label !== ""
        text: action.label
    }

    background: Item {
        Rectangle {
            anchors.centerIn: parent
            width: 44
            height: 44
            radius: 22
            color: AppColors.highlight
            visible: action.down || action.hovered || action.visualFocus
            FocusRing { anchors.fill: parent; radius: parent.radius; shown: action.visualFocus }
        }
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            name: action.iconName
            size: 19
            color: action.iconColor
        }
    }
}
