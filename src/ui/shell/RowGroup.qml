import QtQuick

// Rows stacked in one rounded block, with hairlines between them that start 16 from the left.
Rectangle {
    id: group
    default property alias rows: column.data

    implicitWidth: 320
    implicitHeight: column.implicitHeight + 2
    color: AppColors.surface
    border.color: AppColors.border
    border.width: 1
    radius: AppRadii.cardAll
    clip: true

    Column {
        id: column
        x: 1
        y: 1
        width: parent.width - 2
    }

    Repeater {
        model: column.visibleChildren.length > 1 ? column.visibleChildren.length - 1 : 0
        Rectangle {
            readonly property Item below: column.visibleChildren[index + 1]
            x: 17
            width: group.width - 18
            height: 0.5
            y: below ? below.y + 0.25 : 0
            color: AppColors.border
        }
    }
}
