import QtQuick

// In place of the server list while there is no subscription yet.
Item {
    id: empty
    signal addRequested()

    Column {
        anchors.centerIn: parent
        width: Math.min(340, empty.width - 40)
        spacing: 0

        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: TextStyles.styleHeadline
            color: AppColors.text
            text: "Добавьте подписку"
        }
        Item { width: 1; height: 8 }
        AppText {
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            wrapMode: Text.Wrap
            text: "Ссылку выдаёт ваш VPN-сервис. Серверы появятся здесь."
        }
        Item { width: 1; height: 24 }
        PrimaryButton {
            objectName: "emptyAddButton"
            width: parent.width
            label: "Добавить подписку"
            onTap: empty.addRequested()
        }
    }
}
