import QtQuick

// One horizontal slice of a section card: the card's rounded top is drawn by the first slice and
// its rounded bottom by the last, so a long card can be made of list rows.
Item {
    id: slice
    property bool roundTop: false
    property bool roundBottom: false
    property color fill: AppColors.surface
    property real outline: 0.5
    readonly property real overhang: 24

    clip: true
    Rectangle {
        x: 0
        y: slice.roundTop ? 0 : -slice.overhang
        width: slice.width
        height: slice.height + (slice.roundTop ? 0 : slice.overhang) + (slice.roundBottom ? 0 : slice.overhang)
        radius: AppRadii.cardAll
        color: slice.fill
        border.width: slice.outline
        border.color: AppColors.border
    }
}
