import QtQuick

// A surface card: the content sits 20 inside a rounded outline and is clipped to it.
Rectangle {
    default property alias content: inner.data

    implicitWidth: inner.childrenRect.width + 40
    implicitHeight: inner.childrenRect.height + 40
    color: AppColors.surface
    border.color: AppColors.border
    border.width: 1
    radius: AppRadii.cardAll
    clip: true

    Item {
        id: inner
        anchors.fill: parent
        anchors.margins: 20
    }
}
