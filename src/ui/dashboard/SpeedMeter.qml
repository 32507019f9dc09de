import QtQuick
import Zevi

// One direction's speed over the last second and its total since connecting. Hidden (but still
// taking its place) while not connected, so nothing moves when the connection comes up.
Column {
    id: meter
    property string icon: "download"
    property double perSecond: 0
    property double sinceConnect: 0
    property bool active: false

    spacing: 2
    opacity: active ? 1 : 0
    Behavior on opacity { NumberAnimation { duration: 200 } }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 3
        width: Math.min(implicitWidth, meter.width)
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            name: meter.icon
            size: 13
            color: AppColors.muted
        }
        AppText {
            objectName: "speedPerSecond"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, meter.width - 16))
            textStyle: TextStyles.styleMono
            color: AppColors.text
            text: Format.formatBytes(meter.perSecond) + "/с"
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    AppText {
        objectName: "speedTotal"
        anchors.horizontalCenter: parent.horizontalCenter
        textStyle: TextStyles.styleMono
        font.pixelSize: 11
        color: AppColors.muted
        text: Format.formatBytes(meter.sinceConnect)
    }
}
