import QtQuick

// A row's hover, press and focus tint. At the ends of a RowGroup it follows the group's rounded
// corners instead of showing square ones outside the outline.
Item {
    id: tint
    property bool shown: false
    property bool focusShown: false
    // Where the row sits in its group: first (1), last (2), both or neither (0).
    property int groupEdges: 0
    readonly property bool first: (groupEdges & 1) !== 0
    readonly property bool last: (groupEdges & 2) !== 0
    // The group's radius less its 1 px outline.
    readonly property real radius: AppRadii.cardAll - 1

    clip: true
    Rectangle {
        width: tint.width
        y: tint.first ? 0 : -tint.radius
        height: tint.height + (tint.first ? 0 : tint.radius) + (tint.last ? 0 : tint.radius)
        radius: tint.groupEdges !== 0 ? tint.radius : 0
        color: tint.shown ? AppColors.highlight : "transparent"
        FocusRing {
            x: 2
            y: (tint.first ? 0 : tint.radius) + 2
            width: parent.width - 4
            height: tint.height - 4
            radius: tint.groupEdges !== 0 ? tint.radius - 2 : 4
            shown: tint.focusShown
        }
    }
}
