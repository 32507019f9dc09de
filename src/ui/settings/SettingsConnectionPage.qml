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
            value: page.settings.autoSelect === true
            onChanged: value => page.actions.save({ autoSelect: value })
        }
        SwitchRow {
            title: "Подключаться при запуске"
            value: page.settings.autoConnectOnLaunch === true
            onChanged: value => page.actions.save({ autoConnectOnLaunch: value })
        }
        SwitchRow {
            title: "Запускать вместе с системой"
            value: page.settings.autoConnectOnBoot === true
            onChanged: value => page.actions.saveAutoBoot(value)
        }
        SettingRow {
            title: "Предпочитаемый протокол"; subtitle: "Для автовыбора сервера"
            value: page.protocolLabels[page.settings.preferredProtocol] || ""
            tappable: true
            onTap: Shell.pickOption(page, "Протокол", page.protocolLabels, page.settings.preferredProtocol).then(key => {
                if (key !== null)
                    page.actions.save({ preferredProtocol: key })
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            title: "Режим работы"; subtitle: "Режим VPN требует прав администратора"
            value: page.settings.proxyMode === "tun" ? "VPN" : "Только прокси"
            tappable: true
            onTap: Shell.pickOption(page, "Режим работы",
                                    { tun: "VPN, весь трафик устройства", proxyOnly: "Прокси для браузера и программ" },
                                    page.settings.proxyMode).then(key => {
                if (key !== null)
                    page.actions.apply({ proxyMode: key })
            })
        }
        SwitchRow {
            visible: page.settings.proxyMode === "proxyOnly"
            title: "Системный прокси"; subtitle: "Браузер и программы пойдут через zevi"
            value: page.settings.systemProxy === true
            onChanged: value => page.actions.apply({ systemProxy: value })
        }
        SettingRow {
            title: "MTU"; value: page.settings.mtu !== undefined ? String(page.settings.mtu) : ""
            tappable: true
            onTap: Shell.askText(page, "MTU", String(page.settings.mtu), "", "number").then(answer => {
                if (answer !== null)
                    page.actions.applyMtu(answer)
            })
        }
    }
}
