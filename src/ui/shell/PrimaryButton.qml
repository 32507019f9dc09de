import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts

// The full-width main button of a screen or sheet. `secondary` is the outlined variant; while
// `loading` it shows a spinner and ignores taps.
AbstractButton {
    id: button
    property string label
    property bool secondary: false
    property bool loading: false
    signal tap()

    readonly property color labelColor: secondary ? AppColors.text : AppColors.onAccent

    text: label
    implicitWidth: 200
    implicitHeight: 56
    Layout.fillWidth: true
    focusPolicy: Qt.StrongFocus
    Accessible.role: Accessible.Button
    Accessible.name: label
    onClicked: if (!loading) tap()

    background: Rectangle {
        radius: AppRadii.cardAll
        color: button.secondary ? AppColors.surface : AppColors.accent
        border.width: button.secondary ? 1 : 0
        border.color: AppColors.border

        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            visible: button.down || button.hovered || button.visualFocus
            color: button.secondary ? AppColors.highlight
                                    : (button.down ? Qt.rgba(0, 0, 0, 0.12) : Qt.rgba(0, 0, 0, 0.06))
            opacity: button.secondary ? 0.9 : 1
        }
        Rectangle {
            anchors.fill: parent
            anchors.margins: -3
            radius: parent.radius + 3
            color: "transparent"
            border.width: 2
            border.color: AppTheme.current.focus
            visible: button.visualFocus
        }
    }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 12
            Spinner {
                anchors.verticalCenter: parent.verticalCenter
                visible: button.loading
                color: button.labelColor
                width: 16; height: 16
            }
            AppText {
                anchors.verticalCenter: parent.verticalCenter
                textStyle: TextStyles.styleLabel
                text: button.label
                color: button.labelColor
                elide: Text.ElideRight
                width: Math.min(implicitWidth, button.width - 48 - (button.loading ? 28 : 0))
            }
        }
    }
}
