import QtQuick

// The grip bar at the top of a bottom sheet.
Item {
    implicitWidth: 36
    implicitHeight: 20
    width: parent ? parent.width : implicitWidth

    Rectangle {
        x: (parent.width - width) / 2
        y: 10
        width: 36
        height: 4
        radius: 2
        color: AppColors.border
    }
}
