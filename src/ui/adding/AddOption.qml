pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// One choice of the add sheet: an outlined card with an icon, a title over a subtitle and a
// chevron; the whole card is the tap target.
AbstractButton {
    id: option
    property string iconName
    property string title
    property string subtitle
    property bool autofocus: false
    signal tap()

    implicitHeight: implicitContentHeight + 32
    hoverEnabled: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: title
    Accessible.description: subtitle
    onClicked: tap()
    Component.onCompleted: if (autofocus) forceActiveFocus()

    background: Rectangle {
        radius: AppRadii.cardAll
        color: AppColors.background
        border.width: option.visualFocus ? 2 : 1
        border.color: option.visualFocus ? AppTheme.current.focus : AppColors.border
        clip: true
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: parent.radius - 1
            color: AppColors.highlight
            visible: option.enabled && (option.down || option.hovered)
        }
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Body: Item {
        implicitHeight: row.implicitHeight
        opacity: option.enabled ? 1 : 0.5
        Row {
            id: row
            x: 16
            width: parent.width - 32
            anchors.verticalCenter: parent.verticalCenter
            spacing: 16
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: option.iconName
                size: 24
                color: AppColors.accent
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: row.width - 24 - 18 - 32
                spacing: 2
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleLabel
                    color: AppColors.text
                    text: option.title
                    wrapMode: Text.Wrap
                }
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleCaption
                    color: AppColors.muted
                    text: option.subtitle
                    wrapMode: Text.Wrap
                }
            }
            Icon {
                anchors.verticalCenter: parent.verticalCenter
                name: "chevron-right"
                size: 18
                color: AppColors.muted
            }
        }
    }
    contentItem: Body {}
}
