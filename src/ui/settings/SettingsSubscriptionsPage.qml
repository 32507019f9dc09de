import QtQuick
import Zevi

// When subscriptions refresh and how their requests identify the device. Nothing here touches
// a running connection.
SettingsPage {
    id: page
    title: "Обновление подписок"

    readonly property string hwidNotice: "HWID: от 10 до 64 латинских букв, цифр, = и -"

    // True once an answer is stored (a QmlTask is not a promise, so it is not handed on).
    function editHwid() {
        return Shell.askText(page, "HWID, пусто — по умолчанию", page.settings.hwidOverride).then(answer => {
            if (answer === null)
                return false
            if (!page.settings.hwidAccepted(answer)) {
                if (page.shown)
                    Shell.toast(page, page.hwidNotice)
                return false
            }
            page.settings.hwidOverride = answer
            return true
        })
    }

    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Обновлять при запуске"
            value: page.settings.updateOnLaunch
            onChanged: value => page.settings.updateOnLaunch = value
        }
        SettingRow {
            title: "Интервал"
            value: page.settings.updateHours ? page.settings.updateHours + " ч" : "Из подписки"
            tappable: true
            onTap: Shell.pickOption(page, "Интервал обновления",
                                    [[0, "Из подписки"], [1, "1 час"], [3, "3 часа"], [6, "6 часов"],
                                     [12, "12 часов"], [24, "24 часа"]],
                                    page.settings.updateHours).then(key => {
                if (key !== null)
                    page.settings.updateHours = key
            })
        }
        SettingRow {
            title: "User-Agent"; subtitle: "Если панель не принимает неизвестные приложения"
            value: page.settings.userAgent === "happ" ? "Как Happ" : "zevi"
            tappable: true
            onTap: Shell.pickOption(page, "User-Agent", { zevi: "zevi", happ: "Как Happ" }, page.settings.userAgent).then(key => {
                if (key !== null)
                    page.settings.userAgent = key
            })
        }
    }
    SectionTitle { width: parent.width; text: "Устройство" }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Отправлять HWID"; subtitle: "Нужен панелям с лимитом устройств"
            value: page.settings.sendHwid
            onChanged: value => page.settings.sendHwid = value
        }
        SettingRow {
            title: "HWID"; value: page.actions ? page.actions.hwid : ""
            tappable: true
            onTap: page.editHwid()
        }
    }
}
