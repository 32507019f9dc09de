import QtQuick
import Zevi

// How servers are checked. Nothing here touches a running connection.
SettingsPage {
    id: page
    title: "Проверка серверов"

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Метод пинга"; value: page.settings.pingMethod === UserSettings.Tcp ? "TCP" : "Через сервер"
            tappable: true
            onTap: Shell.pickOption(page, "Метод пинга",
                                    [[UserSettings.Tcp, "TCP-соединение, быстро"],
                                     [UserSettings.RealDelay, "Запрос через сервер, точнее"]],
                                    page.settings.pingMethod).then(key => {
                if (key !== null)
                    page.settings.pingMethod = key
            })
        }
        SettingRow {
            title: "Адрес проверки"; value: page.actions ? page.actions.pingHost : ""
            tappable: true
            onTap: Shell.askText(page, "Адрес проверки", page.settings.pingUrl, "", "url").then(answer => {
                if (answer !== null)
                    page.settings.pingUrl = answer
            })
        }
        SwitchRow {
            title: "Сортировать по пингу"
            value: page.settings.sortByPing
            onChanged: value => page.settings.sortByPing = value
        }
        SwitchRow {
            title: "Проверять при открытии"
            value: page.settings.pingOnOpen
            onChanged: value => page.settings.pingOnOpen = value
        }
    }
}
