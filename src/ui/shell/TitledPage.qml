import QtQuick
import QtQuick.Controls.Basic

// A pushed page: a top bar with the way back, the title and an optional trailing control, and
// the page's content below it.
Rectangle {
    id: page
    property string title
    property Component trailing: null
    default property alias content: body.data
    signal back()

    color: AppColors.background

    function close() {
        if (StackView.view && StackView.view.currentItem === page)
            StackView.view.pop()
    }

    Item {
        id: bar
        width: parent.width
        height: 60
        IconAction {
            id: backButton
            objectName: "pageBack"
            x: 8
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow-left"
            label: "Назад"
            onTap: {
                page.back()
                page.close()
            }
        }
        AppText {
            anchors.left: backButton.right
            anchors.leftMargin: 8
            anchors.right: trailingSlot.left
            anchors.verticalCenter: parent.verticalCenter
            textStyle: TextStyles.styleTitle
            text: page.title
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        ComponentSlot {
            id: trailingSlot
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            component: page.trailing
        }
    }
    Item {
        id: body
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
    }
}
