import QtQuick
import Zevi

// One fetched subscription on the profile screen: its state, figures and actions.
Column {
    id: card
    // An entry of ServerActions.profiles.
    property var profile: ({})
    property bool busy: false
    signal refresh()
    signal copyLink()
    signal remove()

    component Line: Item {
        property alias label: labelText.text
        property alias value: valueText.text
        width: parent ? parent.width : 0
        height: Math.max(labelText.implicitHeight, valueText.implicitHeight)
        AppText {
            id: labelText
            textStyle: TextStyles.styleBody
            color: AppColors.muted
        }
        AppText {
            id: valueText
            anchors.right: parent.right
            width: Math.min(implicitWidth, parent.width - labelText.implicitWidth - 12)
            horizontalAlignment: Text.AlignRight
            elide: Text.ElideRight
            textStyle: TextStyles.styleBody
        }
    }

    AppCard {
        width: card.width
        implicitHeight: lines.implicitHeight + 40
        Column {
            id: lines
            width: parent.width
            Item {
                width: parent.width
                height: Math.max(title.implicitHeight, state.implicitHeight)
                AppText {
                    id: title
                    width: parent.width - state.implicitWidth - 12
                    textStyle: TextStyles.styleHeadline
                    text: card.profile.title || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    id: state
                    objectName: "state"
                    anchors.right: parent.right
                    anchors.verticalCenter: title.verticalCenter
                    textStyle: TextStyles.styleBody
                    color: card.profile.active ? AppColors.accent : AppColors.danger
                    text: card.profile.active ? "Активна" : "Неактивна"
                }
            }
            Item { width: 1; height: 2 }
            AppText {
                width: parent.width
                textStyle: TextStyles.styleMono
                color: AppColors.muted
                text: card.profile.maskedUrl || ""
                elide: Text.ElideRight
            }
            Item { width: 1; height: 24 }
            Line { objectName: "traffic"; label: "Трафик"; value: card.profile.traffic || "" }
            Item { visible: card.profile.hasLimit === true; width: 1; height: 8 }
            Rectangle {
                visible: card.profile.hasLimit === true
                width: parent.width
                height: 3
                radius: 2
                color: AppColors.border
                Rectangle {
                    width: parent.width * (card.profile.usedFraction || 0)
                    height: parent.height
                    radius: 2
                    color: AppColors.accent
                }
            }
            Item { visible: (card.profile.used || "") !== ""; width: 1; height: 12 }
            Line { objectName: "used"; visible: (card.profile.used || "") !== ""; label: "Использовано"; value: card.profile.used || "" }
            Item { width: 1; height: 12 }
            Line { objectName: "validity"; label: "Действует"; value: card.profile.validity || "" }
            Item { width: 1; height: 12 }
            Line { label: "Серверов"; value: card.profile.servers || "0" }
            Item { visible: (card.profile.updated || "") !== ""; width: 1; height: 12 }
            Line { objectName: "updated"; visible: (card.profile.updated || "") !== ""; label: "Обновлена"; value: card.profile.updated || "" }
        }
    }
    Item { visible: (card.profile.announcement || "") !== ""; width: 1; height: 16 }
    AppText {
        visible: (card.profile.announcement || "") !== ""
        x: 4
        width: card.width - 8
        textStyle: TextStyles.styleBody
        color: AppColors.muted
        text: card.profile.announcement || ""
        wrapMode: Text.Wrap
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: card.width
        SettingRow {
            objectName: "refreshRow"
            iconName: "refresh-cw"
            title: "Обновить"
            tappable: !card.busy
            trailing: card.busy ? spinner : null
            onTap: card.refresh()
        }
        SettingRow {
            visible: (card.profile.webUrl || "") !== ""
            iconName: "globe"
            title: "Страница подписки"
            chevron: true
            tappable: true
            onTap: Qt.openUrlExternally(card.profile.webUrl)
        }
        SettingRow {
            visible: (card.profile.supportUrl || "") !== ""
            iconName: "life-buoy"
            title: "Поддержка"
            chevron: true
            tappable: true
            onTap: Qt.openUrlExternally(card.profile.supportUrl)
        }
        SettingRow {
            objectName: "copyRow"
            iconName: "copy"
            title: "Скопировать ссылку"
            tappable: true
            onTap: card.copyLink()
        }
        SettingRow {
            objectName: "deleteRow"
            iconName: "trash-2"
            title: "Удалить подписку"
            danger: true
            tappable: true
            onTap: card.remove()
        }
    }
    Item { width: 1; height: 20 }

    Component {
        id: spinner
        Spinner { width: 16; height: 16; strokeWidth: 1.5 }
    }
}
