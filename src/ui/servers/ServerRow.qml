pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// One server of a section: flag, name and transport, latency and the settings action. A tap
// selects the server; the selected one is tinted with a stripe along its left edge.
AbstractButton {
    id: row
    property string name
    property string details
    property string countryCode
    property var latency
    property bool measuring: false
    property bool selected: false
    // The row closes its card: the tint follows the card's rounded bottom.
    property bool roundBottom: false
    signal openSettings()

    implicitHeight: Math.max(36, implicitContentHeight) + 20
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    checkable: false
    Accessible.role: Accessible.Button
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: selected

    background: Item {
        clip: true
        Rectangle {
            y: -24
            width: parent.width
            height: parent.height + 24 + (row.roundBottom ? 0 : 24)
            radius: row.roundBottom ? AppRadii.cardAll - 0.5 : 0
            color: row.selected ? AppColors.highlight
                 : (row.down || row.hovered || row.visualFocus) ? Qt.alpha(AppColors.highlight, 0.6) : "transparent"
        }
        FocusRing {
            x: 2
            y: 2
            width: parent.width - 4
            height: parent.height - 4
            radius: row.roundBottom ? AppRadii.cardAll - 2.5 : 4
            shown: row.visualFocus
        }
        Rectangle {
            objectName: "stripe"
            width: 3
            height: parent.height - (row.roundBottom ? AppRadii.cardAll / 2 : 0)
            color: row.selected ? AppColors.accent : "transparent"
        }
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Body: Item {
        implicitHeight: texts.implicitHeight
        FlagBadge {
            id: flag
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            code: row.countryCode
            diameter: 36
        }
        Column {
            id: texts
            anchors.left: flag.right
            anchors.leftMargin: 12
            anchors.right: ping.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            AppText {
                width: parent.width
                textStyle: TextStyles.styleLabel
                text: row.name
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            AppText {
                width: parent.width
                textStyle: TextStyles.styleCaption
                color: AppColors.muted
                text: row.details
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }
        PingLabel {
            id: ping
            anchors.right: settings.left
            anchors.verticalCenter: parent.verticalCenter
            latency: row.latency
            measuring: row.measuring
        }
        IconAction {
            id: settings
            objectName: "serverSettings"
            anchors.right: parent.right
            anchors.rightMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "chevron-right"
            label: "Настройки сервера"
            onTap: row.openSettings()
        }
    }
    contentItem: Body {}
}
