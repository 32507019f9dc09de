import QtQuick

// A line icon by name ("check", "settings", ...) in a colour, at a light stroke.
Image {
    property string name
    property color color: AppColors.text
    property real size: 24

    width: size
    height: size
    sourceSize.width: Math.round(size)
    sourceSize.height: Math.round(size)
    source: name ? "image://icon/" + name + "/" + color.toString().substring(1) : ""
    smooth: true
    fillMode: Image.PreserveAspectFit
}
