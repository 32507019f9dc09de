pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// A modal question with a title, text and a row of text buttons. Each button is
// {label, value, accent, focused, keepOpen}; a button with `keepOpen` only signals `pressed`.
// The dialog ends with `finished(value)`: the pressed button's value, or null when dismissed.
AppDialog {
    id: dialog
    property string title
    property string text
    property var buttons: []
    property bool dismissable: true
    property var result: null
    signal pressed(var value)
    signal finished(var result)

    closePolicy: dismissable ? (Popup.CloseOnEscape | Popup.CloseOnPressOutside) : Popup.NoAutoClose
    onClosed: finished(result)

    component DialogAction: AbstractButton {
        id: action
        property color color
        padding: 10
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        contentItem: AppText {
            textStyle: TextStyles.styleLabel
            text: action.text
            color: action.color
        }
        background: Rectangle {
            radius: 10
            color: action.down || action.hovered || action.visualFocus ? AppColors.highlight : "transparent"
            FocusRing { anchors.fill: parent; radius: parent.radius; shown: action.visualFocus }
        }
    }

    contentItem: Column {
        spacing: 0
        AppText {
            objectName: "dialogTitle"
            width: dialog.availableWidth
            textStyle: TextStyles.styleTitle
            text: dialog.title
            color: AppColors.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 12 }
        AppText {
            objectName: "dialogText"
            width: dialog.availableWidth
            textStyle: TextStyles.styleBody
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            text: dialog.text
            color: AppColors.muted
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 20 }
        Flow {
            width: dialog.availableWidth + 10
            layoutDirection: Qt.RightToLeft
            spacing: 4
            Repeater {
                // Laid out right to left, so the last button ends at the right edge.
                model: dialog.buttons.slice().reverse()
                DialogAction {
                    required property var modelData
                    objectName: "dialogButton:" + modelData.label
                    text: modelData.label
                    color: modelData.accent ? AppColors.accent : AppColors.muted
                    focus: modelData.focused === true
                    Component.onCompleted: if (modelData.focused === true) forceActiveFocus()
                    onClicked: {
                        dialog.pressed(modelData.value)
                        if (modelData.keepOpen === true)
                            return
                        dialog.result = modelData.value
                        dialog.close()
                    }
                }
            }
        }
    }
}
