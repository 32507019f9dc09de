pragma ComponentBehavior: Bound
import QtQuick

// A soft shadow around a rounded card, drawn as a few widening translucent layers (the software
// renderer has no blur). Only in the dark theme, where a flat surface hardly stands out from the
// page; the light theme keeps its flat look. Place it first in the card's background.
Item {
    id: shadow
    property real radius: AppRadii.cardAll
    // How far the shadow reaches beyond the card, and how far it falls (negative: upwards).
    property real spread: 16
    property real offsetY: 4
    readonly property int layers: 6

    visible: AppColors.isDark
    Repeater {
        model: shadow.layers
        Rectangle {
            required property int index
            readonly property real grow: (index + 1) * shadow.spread / shadow.layers
            x: -grow
            y: -grow + shadow.offsetY
            width: shadow.width + 2 * grow
            height: shadow.height + 2 * grow
            radius: shadow.radius + grow
            // The layers add up to a dark core that fades out towards the edge.
            color: Qt.rgba(0, 0, 0, 0.14)
        }
    }
}
