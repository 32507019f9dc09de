import QtQuick
import Zevi

// How and when to connect: automatic choices, the mode, the system proxy and the MTU.
SettingsPage {
    id: page
    title: "Подключение"

    readonly property var protocolLabels: ({
        any: "Любой", vless: "VLESS", vmess: "VMess", trojan: "Trojan", shadowsocks: "Shadowsocks",
        hysteria: "Hysteria2", wireguard: "WireGuard"
    })

    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Автовыбор сервера"; subtitle: "Подключаться к самому быстрому"
            value: page.settings.autoSelect
            onChanged: value => page.settings.autoSelect = value
        }
        SwitchRow {
            title: "Подключаться при запуске"
            value: page.settings.autoConnectOnLaunch
            onChanged: value => page.settings.autoConnectOnLaunch = value
        }
        SwitchRow {
            title: "Запускать вместе с системой"
            value: page.settings.autoConnectOnBoot
            onChanged: value => page.settings.autoConnectOnBoot = value
        }
        SettingRow {
            title: "Предпочитаемый протокол"; subtitle: "Для автовыбора сервера"
            value: page.protocolLabels[page.settings.preferredProtocol] || ""
            tappable: true
            onTap: Shell.pickOption(page, "Протокол", page.protocolLabels, page.settings.preferredProtocol).then(key => {
                if (key !== null)
                    page.settings.preferredProtocol = key
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            title: "Режим работы"; subtitle: "Режим VPN требует прав администратора"
            value: page.settings.proxyMode === UserSettings.Tun ? "VPN" : "Только прокси"
            tappable: true
            onTap: Shell.pickOption(page, "Режим работы",
                                    [[UserSettings.Tun, "VPN, весь трафик устройства"],
                                     [UserSettings.ProxyOnly, "Прокси для браузера и программ"]],
                                    page.settings.proxyMode).then(key => {
                if (key !== null)
                    page.settings.proxyMode = key
            })
        }
        SwitchRow {
            visible: page.settings.proxyMode === UserSettings.ProxyOnly
            title: "Системный прокси"; subtitle: "Браузер и программы пойдут через zevi"
            value: page.settings.systemProxy
            onChanged: value => page.settings.systemProxy = value
        }
        SettingRow {
            title: "MTU"; value: String(page.settings.mtu)
            tappable: true
            onTap: Shell.askText(page, "MTU", String(page.settings.mtu), "", "number").then(answer => {
                if (answer !== null)
                    page.settings.mtu = page.settings.plainNumber(answer)
            })
        }
    }
}
