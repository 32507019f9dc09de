import QtQuick
import Zevi

// How servers are checked. Nothing here touches a running connection.
SettingsPage {
    id: page
    title: "Проверка серверов"

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Метод пинга"; value: page.settings.pingMethod === "tcp" ? "TCP" : "Через сервер"
            tappable: true
            onTap: Shell.pickOption(page, "Метод пинга",
                                    { tcp: "TCP-соединение, быстро", realDelay: "Запрос через сервер, точнее" },
                                    page.settings.pingMethod).then(key => {
                if (key !== null)
                    page.actions.save({ pingMethod: key })
            })
        }
        SettingRow {
            title: "Адрес проверки"; value: page.actions ? page.actions.pingHost : ""
            tappable: true
            onTap: Shell.askText(page, "Адрес проверки", page.settings.pingUrl, "", "url").then(answer => {
                if (answer !== null)
                    page.actions.savePingUrl(answer)
            })
        }
        SwitchRow {
            title: "Сортировать по пингу"
            value: page.settings.sortByPing === true
            onChanged: value => page.actions.save({ sortByPing: value })
        }
        SwitchRow {
            title: "Проверять при открытии"
            value: page.settings.pingOnOpen === true
            onChanged: value => page.actions.save({ pingOnOpen: value })
        }
    }
}
