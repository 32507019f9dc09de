import QtQuick
import QtQuick.Controls.Basic

ApplicationWindow {
    id: window
    title: "zevi"
    width: 420
    height: 760
    minimumWidth: 360
    minimumHeight: 600
    visible: true
    color: "#0E1116"

    Text {
        anchors.centerIn: parent
        text: "zevi"
        color: "#E6E9EF"
        font.pixelSize: 34
        font.weight: Font.DemiBold
        font.letterSpacing: 1.5
    }
}
