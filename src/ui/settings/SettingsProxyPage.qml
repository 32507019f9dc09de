import QtQuick
import Zevi

// The local proxy's ports and who may use them.
SettingsPage {
    id: page
    title: "Локальный прокси"

    function editPort(key, title) {
        return Shell.askText(page, title, String(page.settings[key]), "", "number").then(answer => {
            if (answer !== null)
                page.actions.applyPort(key, answer)
        })
    }

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Порт SOCKS5"; subtitle: "Работает в режиме «Только прокси». В режиме VPN порты закрыты"
            value: page.settings.socksPort !== undefined ? String(page.settings.socksPort) : ""
            tappable: true
            onTap: page.editPort("socksPort", "Порт SOCKS5")
        }
        SettingRow {
            title: "Порт HTTP"
            value: page.settings.httpPort !== undefined ? String(page.settings.httpPort) : ""
            tappable: true
            onTap: page.editPort("httpPort", "Порт HTTP")
        }
        SwitchRow {
            title: "Доступ из локальной сети"; subtitle: "Без пароля: любое устройство в сети сможет выйти через ваш VPN"
            value: page.settings.allowLan === true
            onChanged: value => page.actions.apply({ allowLan: value })
        }
    }
}
