import QtQuick
import Zevi

// The local proxy's ports and who may use them.
SettingsPage {
    id: page
    title: "Локальный прокси"

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Порт SOCKS5"; subtitle: "Работает в режиме «Только прокси». В режиме VPN порты закрыты"
            value: String(page.settings.socksPort)
            tappable: true
            onTap: Shell.askText(page, "Порт SOCKS5", String(page.settings.socksPort), "", "number").then(answer => {
                if (answer !== null)
                    page.settings.socksPort = page.settings.plainNumber(answer)
            })
        }
        SettingRow {
            title: "Порт HTTP"
            value: String(page.settings.httpPort)
            tappable: true
            onTap: Shell.askText(page, "Порт HTTP", String(page.settings.httpPort), "", "number").then(answer => {
                if (answer !== null)
                    page.settings.httpPort = page.settings.plainNumber(answer)
            })
        }
        SwitchRow {
            title: "Доступ из локальной сети"; subtitle: "Без пароля: любое устройство в сети сможет выйти через ваш VPN"
            value: page.settings.allowLan
            onChanged: value => page.settings.allowLan = value
        }
    }
}
