import QtQuick
import Zevi

// The settings' main list: the subscription, the sub-pages, the theme, notices and statistics,
// the policy pages and the program's version.
SettingsPage {
    id: screen
    property AppController controller: null
    // The maker's policy pages.
    property string privacyUrl: App.privacyUrl
    readonly property string termsUrl: privacyUrl.replace(/\/privacy\.html$/, "/terms.html")

    title: "Настройки"
    actions: ownActions

    SettingsActions {
        id: ownActions
        controller: screen.controller
    }

    // Indexed by the enumerations' values.
    readonly property var routingLabels: ["Как в подписке", "Весь трафик", "Россия напрямую"]
    readonly property var themeOptions: [[UserSettings.Dark, "Тёмная"], [UserSettings.Light, "Светлая"],
                                         [UserSettings.System, "Как в системе"]]

    RowGroup {
        width: parent.width
        SettingRow {
            iconName: "user-round"; title: "Подписка"; value: ownActions.primaryTitle
            tappable: true; chevron: true
            onTap: screen.go(profilePage, { controller: screen.controller })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow { iconName: "power"; title: "Подключение"; tappable: true; chevron: true; onTap: screen.go(connectionPage) }
        SettingRow {
            iconName: "globe"; title: "Маршрутизация"; value: screen.routingLabels[screen.settings.routingMode]
            tappable: true; chevron: true; onTap: screen.go(routingPage)
        }
        SettingRow { iconName: "shield"; title: "Обход блокировок"; tappable: true; chevron: true; onTap: screen.go(bypassPage) }
        SettingRow {
            iconName: "server"; title: "DNS"; value: ownActions.dnsName
            tappable: true; chevron: true; onTap: screen.go(dnsPage)
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow { iconName: "gauge"; title: "Проверка серверов"; tappable: true; chevron: true; onTap: screen.go(pingPage) }
        SettingRow { iconName: "refresh-cw"; title: "Обновление подписок"; tappable: true; chevron: true; onTap: screen.go(subscriptionsPage) }
        SettingRow { iconName: "monitor"; title: "Локальный прокси"; tappable: true; chevron: true; onTap: screen.go(proxyPage) }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            iconName: screen.settings.theme === UserSettings.Light ? "sun" : "moon"
            title: "Тема"; value: screen.themeOptions[screen.settings.theme][1]
            tappable: true
            onTap: Shell.pickOption(screen, "Тема", screen.themeOptions, screen.settings.theme).then(key => {
                if (key !== null)
                    screen.settings.theme = key
            })
        }
        SettingRow { iconName: "activity"; title: "Диагностика"; tappable: true; chevron: true; onTap: screen.go(diagnosticsPage) }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Уведомления от zevi"; subtitle: "Новости и важные сообщения"
            value: screen.settings.pushEnabled
            onChanged: value => screen.settings.pushEnabled = value
        }
        SettingRow {
            objectName: "systemdMissing"
            visible: screen.controller ? screen.controller.systemdMissing === true : false
            iconName: "info"
            title: "Фоновая работа без systemd"
            subtitle: "systemd не найден: подписки обновляются и уведомления приходят, только пока zevi открыт"
        }
        SwitchRow {
            title: "Обезличенная статистика"; subtitle: "Версия, система и число подключений. Без адресов и трафика"
            value: screen.settings.statsEnabled
            onChanged: value => screen.settings.statsEnabled = value
        }
        SettingRow {
            iconName: "file-text"; title: "Политика конфиденциальности"; tappable: true; chevron: true
            onTap: Qt.openUrlExternally(screen.privacyUrl)
        }
        SettingRow {
            iconName: "file-text"; title: "Условия использования"; tappable: true; chevron: true
            onTap: Qt.openUrlExternally(screen.termsUrl)
        }
    }
    Item { width: 1; height: 24 }
    AppText {
        objectName: "versionLine"
        width: parent.width
        horizontalAlignment: Text.AlignHCenter
        textStyle: TextStyles.styleCaption
        color: AppColors.muted
        text: "zevi " + ownActions.version
    }

    Component { id: profilePage; ProfileScreen {} }
    Component { id: connectionPage; SettingsConnectionPage {} }
    Component { id: routingPage; SettingsRoutingPage {} }
    Component { id: bypassPage; SettingsBypassPage {} }
    Component { id: dnsPage; SettingsDnsPage {} }
    Component { id: pingPage; SettingsPingPage {} }
    Component { id: subscriptionsPage; SettingsSubscriptionsPage {} }
    Component { id: proxyPage; SettingsProxyPage {} }
    Component { id: diagnosticsPage; SettingsDiagnosticsPage {} }
}
