pragma ComponentBehavior: Bound
import QtQuick

// Rows stacked in one rounded block, with hairlines between them that start 16 from the left.
// Rows that have a `groupEdges` property (SettingRow and its kin) are told whether they are the
// first or last one shown, so that their tint follows the corners.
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

    // The rows shown, top to bottom. Read from each child's own `visible`, which follows the group
    // being shown (in a sheet that opens later, for one), and ordered by place: a Repeater's rows
    // are restacked after it with no change of `children`.
    readonly property var _shown: {
        const shown = []
        for (let i = 0; i < column.children.length; ++i) {
            const child = column.children[i]
            if (child.visible)
                shown.push({ row: child, y: child.y })
        }
        return shown.sort((a, b) => a.y - b.y).map(entry => entry.row)
    }
    on_ShownChanged: {
        for (let i = 0; i < _shown.length; ++i) {
            if (_shown[i].groupEdges !== undefined)
                _shown[i].groupEdges = (i === 0 ? 1 : 0) | (i === _shown.length - 1 ? 2 : 0)
        }
    }

    Column {
        id: column
        x: 1
        y: 1
        width: parent.width - 2
    }

    Repeater {
        model: group._shown.length > 1 ? group._shown.length - 1 : 0
        Rectangle {
            required property int index
            readonly property Item below: group._shown[index + 1] ?? null
            x: 17
            width: group.width - 18
            height: 0.5
            y: below ? below.y + 0.25 : 0
            color: AppColors.border
        }
    }
}
