import QtQuick

// A round country flag in a thin outline; without a country a place icon stands in.
Rectangle {
    id: badge
    property string code
    property real diameter: 36

    width: diameter
    height: diameter
    radius: diameter / 2
    color: AppColors.background
    border.width: 1
    border.color: AppColors.border

    Flag {
        visible: badge.code !== ""
        anchors.centerIn: parent
        size: badge.diameter
        countryCode: badge.code.toUpperCase()
    }
    Icon {
        visible: badge.code === ""
        anchors.centerIn: parent
        name: "map-pin"
        size: badge.diameter * 0.42
        color: AppColors.accent
    }
    // The outline above the flag, so light flags keep their edge.
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: AppColors.border
    }
}
