pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// One card above the server list: an icon, an optional title over the text, and an optional
// close button. `tapAction` and `closeAction` are functions, or null for none.
AbstractButton {
    id: card
    property string iconName
    property color iconColor: AppColors.accent
    property string title
    property var tapAction: null
    property var closeAction: null

    implicitHeight: Math.max(implicitContentHeight, 20) + 32
    hoverEnabled: true
    focusPolicy: tapAction ? Qt.StrongFocus : Qt.NoFocus
    Accessible.role: tapAction ? Accessible.Button : Accessible.StaticText
    Accessible.name: title ? title + ". " + text : text
    // The actions are functions held in properties: read first, as qmllint calls only methods.
    onClicked: {
        const action = tapAction
        if (action)
            action()
    }

    background: Rectangle {
        radius: AppRadii.cardAll
        color: AppColors.surface
        border.width: card.visualFocus ? 2 : 1
        border.color: card.visualFocus ? AppTheme.current.focus : AppColors.border
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: parent.radius - 1
            color: AppColors.highlight
            visible: card.down || (card.hovered && card.tapAction !== null)
        }
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Body: Item {
        implicitHeight: row.implicitHeight
        Row {
            id: row
            x: 16
            width: parent.width - 16 - (closeButton.visible ? 4 : 16)
            anchors.verticalCenter: parent.verticalCenter
            spacing: 12
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: card.iconName
                size: 20
                color: card.iconColor
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 20 - 12 - (closeButton.visible ? closeButton.width + 12 : 0)
                spacing: 2
                AppText {
                    objectName: "remoteCardTitle"
                    visible: card.title !== ""
                    width: parent.width
                    textStyle: TextStyles.styleLabel
                    color: AppColors.text
                    text: card.title
                    wrapMode: Text.Wrap
                }
                AppText {
                    objectName: "remoteCardText"
                    width: parent.width
                    textStyle: TextStyles.styleBody
                    color: card.title !== "" ? AppColors.muted : AppColors.text
                    text: card.text
                    wrapMode: Text.Wrap
                }
            }
            AbstractButton {
                id: closeButton
                objectName: "remoteCardClose"
                visible: card.closeAction !== null
                anchors.verticalCenter: parent.verticalCenter
                width: 36
                height: 36
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                Accessible.role: Accessible.Button
                Accessible.name: "Закрыть"
                AppToolTip {
                    visible: closeButton.hovered
                    text: "Закрыть"
                }
                onClicked: {
                    const action = card.closeAction
                    if (action)
                        action()
                }
                background: Rectangle {
                    radius: width / 2
                    color: AppColors.highlight
                    visible: closeButton.down || closeButton.hovered || closeButton.visualFocus
                    FocusRing { anchors.fill: parent; radius: parent.radius; shown: closeButton.visualFocus }
                }
                contentItem: Item {
                    Icon {
                        anchors.centerIn: parent
                        name: "x"
                        size: 18
                        color: AppColors.muted
                    }
                }
            }
        }
    }
    contentItem: Body {}
}
