import QtQuick
import QtQuick.Controls.Basic

// The question before a subscription is deleted; only "Удалить" answers yes.
AppDialog {
    id: dialog
    property bool result: false
    signal finished(bool result)

    onClosed: finished(result)

    component TextAction: AbstractButton {
        id: action
        property color color
        padding: 10
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        contentItem: AppText {
            textStyle: TextStyles.styleBody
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
            width: dialog.availableWidth
            textStyle: TextStyles.styleTitle
            text: "Удалить подписку?"
            color: AppColors.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 12 }
        AppText {
            width: dialog.availableWidth
            textStyle: TextStyles.styleBody
            text: "Её серверы исчезнут из списка."
            color: AppColors.muted
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 20 }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: -10
            spacing: 8
            TextAction {
                objectName: "confirmCancel"
                text: "Отмена"
                color: AppColors.muted
                onClicked: dialog.close()
            }
            TextAction {
                objectName: "confirmDelete"
                text: "Удалить"
                color: AppColors.danger
                onClicked: {
                    dialog.result = true
                    dialog.close()
                }
            }
        }
    }
}
