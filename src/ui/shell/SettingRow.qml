pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// One row of a settings group: optional icon, title and subtitle, a value, a trailing control
// and a chevron. Tappable when `tappable` is set; `tap` is then emitted.
AbstractButton {
    id: row
    property string title
    property string subtitle
    property string value
    property bool tappable: false
    property Component trailing: null
    property string iconName
    property bool chevron: false
    property bool danger: false
    // Set by the RowGroup the row is in: first (1) and last (2) row shown.
    property int groupEdges: 0
    signal tap()

    width: parent ? parent.width : implicitWidth
    implicitWidth: 320
    implicitHeight: Math.max(56, (contentItem ? contentItem.implicitHeight : 0) + 24)
    enabled: true
    hoverEnabled: tappable
    focusPolicy: tappable ? Qt.StrongFocus : Qt.NoFocus
    activeFocusOnTab: tappable
    Accessible.role: tappable ? Accessible.Button : Accessible.StaticText
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: if (tappable) tap()

    background: RowTint {
        shown: row.tappable && (row.down || row.hovered || row.visualFocus)
        focusShown: row.tappable && row.visualFocus
        groupEdges: row.groupEdges
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component RowContent: Item {
        implicitHeight: content.implicitHeight
        Row {
            id: content
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: 0

            Icon {
                visible: row.iconName !== ""
                name: row.iconName
                size: 20
                color: AppColors.muted
                anchors.verticalCenter: parent.verticalCenter
            }
            Item { visible: row.iconName !== ""; width: 16; height: 1 }

            Column {
                id: texts
                anchors.verticalCenter: parent.verticalCenter
                width: content.width - x - rightSide.width
                spacing: 2
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleBodyLarge
                    text: row.title
                    color: row.danger ? AppColors.danger : AppColors.text
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    visible: row.subtitle !== ""
                    textStyle: TextStyles.styleCaption
                    text: row.subtitle
                    color: AppColors.muted
                    wrapMode: Text.Wrap
                }
            }

            Row {
                id: rightSide
                anchors.verticalCenter: parent.verticalCenter
                Item { visible: row.value !== ""; width: 12; height: 1 }
                AppText {
                    visible: row.value !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    width: Math.min(implicitWidth, 150)
                    textStyle: TextStyles.styleBody
                    text: row.value
                    color: AppColors.muted
                    horizontalAlignment: Text.AlignRight
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Item { visible: row.trailing !== null; width: 12; height: 1 }
                ComponentSlot {
                    anchors.verticalCenter: parent.verticalCenter
                    component: row.trailing
                }
                Item { visible: row.chevron; width: 4; height: 1 }
                Icon {
                    visible: row.chevron
                    anchors.verticalCenter: parent.verticalCenter
                    name: "chevron-right"
                    size: 18
                    color: AppColors.muted
                }
            }
        }
    }
    contentItem: RowContent {}
}
