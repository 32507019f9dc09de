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
            value: page.settings.fragment === true
            onChanged: value => page.actions.apply({ fragment: value })
        }
        SettingRow {
            visible: page.settings.fragment === true
            title: "Длина фрагмента"; value: page.settings.fragmentLength || ""
            tappable: true
            onTap: Shell.askText(page, "Длина фрагмента, байт", page.settings.fragmentLength, "10-20").then(answer => {
                if (answer)
                    page.actions.apply({ fragmentLength: answer })
            })
        }
        SettingRow {
            visible: page.settings.fragment === true
            title: "Задержка"; value: (page.settings.fragmentDelay || "") + " мс"
            tappable: true
            onTap: Shell.askText(page, "Задержка, мс", page.settings.fragmentDelay, "0").then(answer => {
                if (answer)
                    page.actions.apply({ fragmentDelay: answer })
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Mux"; subtitle: "Несовместим с Vision, XHTTP и Hysteria2: там не включится"
            value: page.settings.mux === true
            onChanged: value => page.actions.apply({ mux: value })
        }
        SettingRow {
            visible: page.settings.mux === true
            title: "Потоков Mux"; value: page.settings.muxConcurrency !== undefined ? String(page.settings.muxConcurrency) : ""
            tappable: true
            onTap: Shell.askText(page, "Потоков Mux", String(page.settings.muxConcurrency), "", "number").then(answer => {
                if (answer !== null)
                    page.actions.applyMuxConcurrency(answer)
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            title: "Отпечаток TLS"; subtitle: "Менять только при проблемах с подключением"
            value: page.settings.fingerprint === "subscription" ? "Как в подписке" : (page.settings.fingerprint || "")
            tappable: true
            onTap: Shell.pickOption(page, "Отпечаток TLS", {
                subscription: "Как в подписке", chrome: "chrome", firefox: "firefox", safari: "safari", edge: "edge"
            }, page.settings.fingerprint).then(key => {
                if (key !== null)
                    page.actions.apply({ fingerprint: key })
            })
        }
    }
}
