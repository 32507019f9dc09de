import QtQuick
import QtQuick.Controls.Basic

// The servers by name, one a row; stands where the full server list goes.
ListView {
    id: list
    property var names: []
    property string selectedName: ""
    property real insetLeft: 16
    property real insetRight: 16

    model: names
    clip: true
    spacing: 4
    boundsBehavior: Flickable.StopAtBounds
    ScrollBar.vertical: ScrollBar {}

    delegate: Rectangle {
        required property string modelData
        x: list.insetLeft
        width: list.width - list.insetLeft - list.insetRight
        height: 48
        radius: AppRadii.cardAll
        color: modelData === list.selectedName ? AppColors.highlight : AppColors.surface
        border.width: 1
        border.color: AppColors.border

        AppText {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            textStyle: TextStyles.styleBody
            color: AppColors.text
            text: parent.modelData
            elide: Text.ElideRight
        }
    }
}
