import QtQuick
import Zevi
import QtQuick.Controls.Basic

// A server's details when its provider hides the settings: protocol, transport, address and
// latency, copying its link, removing a hand-added server, and connecting.
AppSheet {
    id: sheet
    property ServerActions actions: null
    property string subscriptionId
    property string serverId
    readonly property var info: actions ? actions.serverDetails(subscriptionId, serverId) : ({})

    contentItem: Column {
        leftPadding: 20
        rightPadding: 20
        bottomPadding: 20
        readonly property real inner: sheet.width - 40

        SheetHandle { width: parent.inner }
        Item { width: 1; height: 12 }
        Row {
            width: parent.inner
            spacing: 12
            FlagBadge { code: sheet.info.countryCode || ""; diameter: 44; anchors.verticalCenter: parent.verticalCenter }
            AppText {
                width: parent.width - 56
                anchors.verticalCenter: parent.verticalCenter
                textStyle: TextStyles.styleHeadline
                text: sheet.info.name || ""
                wrapMode: Text.Wrap
            }
        }
        Item { visible: (sheet.info.description || "") !== ""; width: 1; height: 4 }
        AppText {
            visible: (sheet.info.description || "") !== ""
            width: parent.inner
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            text: sheet.info.description || ""
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        RowGroup {
            width: parent.inner
            SettingRow { title: "Протокол"; value: sheet.info.protocol || "" }
            SettingRow { title: "Транспорт"; value: sheet.info.transport || "" }
            SettingRow { title: "Адрес"; value: sheet.info.address || "" }
            SettingRow { title: "Задержка"; value: sheet.info.latency || "" }
            SettingRow {
                objectName: "copyLink"
                visible: sheet.info.settingsHidden === false
                title: "Скопировать ссылку"
                tappable: true
                trailing: Component { Icon { name: "copy"; size: 18; color: AppColors.muted } }
                onTap: {
                    sheet.actions.copyText(sheet.info.source)
                    sheet.close()
                    Shell.toast(sheet.parent, "Ссылка скопирована")
                }
            }
            SettingRow {
                objectName: "removeServer"
                visible: sheet.info.manual === true
                title: "Удалить сервер"
                danger: true
                tappable: true
                onTap: {
                    sheet.actions.removeServer(sheet.subscriptionId, sheet.serverId)
                    sheet.close()
                }
            }
        }
        Item { width: 1; height: 16 }
        PrimaryButton {
            width: parent.inner
            label: "Подключиться"
            onTap: {
                const actions = sheet.actions
                const subscriptionId = sheet.subscriptionId
                const serverId = sheet.serverId
                sheet.close()
                actions.selectAndConnect(subscriptionId, serverId)
            }
        }
    }
}
