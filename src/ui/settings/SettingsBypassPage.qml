import QtQuick
import Zevi

// Ways around blocking: TLS fragmentation, multiplexing and the TLS fingerprint.
SettingsPage {
    id: page
    title: "Обход блокировок"

    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Фрагментация TLS"; subtitle: "Для серверов, где подписка её не задала"
            value: page.settings.fragment
            onChanged: value => page.settings.fragment = value
        }
        SettingRow {
            visible: page.settings.fragment
            title: "Длина фрагмента"; value: page.settings.fragmentLength
            tappable: true
            onTap: Shell.askText(page, "Длина фрагмента, байт", page.settings.fragmentLength, "10-20").then(answer => {
                if (answer)
                    page.settings.fragmentLength = answer
            })
        }
        SettingRow {
            visible: page.settings.fragment
            title: "Задержка"; value: page.settings.fragmentDelay + " мс"
            tappable: true
            onTap: Shell.askText(page, "Задержка, мс", page.settings.fragmentDelay, "0").then(answer => {
                if (answer)
                    page.settings.fragmentDelay = answer
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Mux"; subtitle: "Несовместим с Vision, XHTTP и Hysteria2: там не включится"
            value: page.settings.mux
            onChanged: value => page.settings.mux = value
        }
        SettingRow {
            visible: page.settings.mux
            title: "Потоков Mux"; value: String(page.settings.muxConcurrency)
            tappable: true
            onTap: Shell.askText(page, "Потоков Mux", String(page.settings.muxConcurrency), "", "number").then(answer => {
                if (answer !== null)
                    page.settings.muxConcurrency = page.settings.plainNumber(answer)
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            title: "Отпечаток TLS"; subtitle: "Менять только при проблемах с подключением"
            value: page.settings.fingerprint === "subscription" ? "Как в подписке" : page.settings.fingerprint
            tappable: true
            onTap: Shell.pickOption(page, "Отпечаток TLS", {
                subscription: "Как в подписке", chrome: "chrome", firefox: "firefox", safari: "safari", edge: "edge"
            }, page.settings.fingerprint).then(key => {
                if (key !== null)
                    page.settings.fingerprint = key
            })
        }
    }
}
