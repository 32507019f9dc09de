import QtQuick
import Zevi

// Which traffic goes through the server: the policy, the user's own rules and a few extras.
SettingsPage {
    id: page
    title: "Маршрутизация"

    RowGroup {
        width: parent.width
        Repeater {
            model: [["subscription", "Как в подписке"], ["global", "Весь трафик через VPN"],
                    ["ruDirect", "Российские сайты напрямую"]]
            SettingRow {
                required property var modelData
                objectName: "routing_" + modelData[0]
                title: modelData[1]
                tappable: true
                trailing: page.settings.routingMode === modelData[0] ? checkMark : null
                onTap: page.actions.apply({ routingMode: modelData[0] })
            }
        }
    }
    SectionTitle { width: parent.width; text: "Свои правила" }
    RowGroup {
        width: parent.width
        SettingsRulesRow { title: "Напрямую"; key: "directRules"; actions: page.actions }
        SettingsRulesRow { title: "Через VPN"; key: "proxyRules"; actions: page.actions }
        SettingsRulesRow { title: "Заблокировать"; key: "blockRules"; actions: page.actions }
    }
    SectionTitle { width: parent.width; text: "Дополнительно" }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Торренты напрямую"
            value: page.settings.torrentDirect === true
            onChanged: value => page.actions.apply({ torrentDirect: value })
        }
        SwitchRow {
            title: "Блокировать QUIC"; subtitle: "Браузеры перейдут на TCP. Помогает при обрывах"
            value: page.settings.blockQuic === true
            onChanged: value => page.actions.apply({ blockQuic: value })
        }
        SwitchRow {
            title: "Определение доменов"; subtitle: "Нужно для правил по сайтам"
            value: page.settings.sniffing === true
            onChanged: value => page.actions.apply({ sniffing: value })
        }
        SettingRow {
            title: "Стратегия доменов"; value: page.settings.domainStrategy || ""
            tappable: true
            onTap: Shell.pickOption(page, "Стратегия доменов",
                                    [["AsIs", "AsIs"], ["IPIfNonMatch", "IPIfNonMatch"], ["IPOnDemand", "IPOnDemand"]],
                                    page.settings.domainStrategy).then(key => {
                if (key !== null)
                    page.actions.apply({ domainStrategy: key })
            })
        }
    }

    Component {
        id: checkMark
        Icon { objectName: "check"; name: "check"; size: 20; color: AppColors.accent }
    }
}
