pragma ComponentBehavior: Bound
import QtQuick
import Zevi

// Which traffic goes through the server: the policy, the user's own rules and a few extras.
SettingsPage {
    id: page
    title: "Маршрутизация"

    RowGroup {
        width: parent.width
        Repeater {
            model: [[UserSettings.Subscription, "Как в подписке"], [UserSettings.Global, "Весь трафик через VPN"],
                    [UserSettings.RuDirect, "Российские сайты напрямую"]]
            SettingRow {
                required property var modelData
                title: modelData[1]
                tappable: true
                trailing: page.settings.routingMode === modelData[0] ? checkMark : null
                onTap: page.settings.routingMode = modelData[0]
            }
        }
    }
    SectionTitle { width: parent.width; text: "Свои правила" }
    RowGroup {
        width: parent.width
        SettingsRulesRow {
            title: "Напрямую"; rules: page.settings.directRules
            onAnswered: lines => page.settings.directRules = lines
        }
        SettingsRulesRow {
            title: "Через VPN"; rules: page.settings.proxyRules
            onAnswered: lines => page.settings.proxyRules = lines
        }
        SettingsRulesRow {
            title: "Заблокировать"; rules: page.settings.blockRules
            onAnswered: lines => page.settings.blockRules = lines
        }
    }
    SectionTitle { width: parent.width; text: "Дополнительно" }
    RowGroup {
        width: parent.width
        SwitchRow {
            title: "Торренты напрямую"
            value: page.settings.torrentDirect
            onChanged: value => page.settings.torrentDirect = value
        }
        SwitchRow {
            title: "Блокировать QUIC"; subtitle: "Браузеры перейдут на TCP. Помогает при обрывах"
            value: page.settings.blockQuic
            onChanged: value => page.settings.blockQuic = value
        }
        SwitchRow {
            title: "Определение доменов"; subtitle: "Нужно для правил по сайтам"
            value: page.settings.sniffing
            onChanged: value => page.settings.sniffing = value
        }
        SettingRow {
            title: "Стратегия доменов"; value: page.settings.domainStrategy
            tappable: true
            onTap: Shell.pickOption(page, "Стратегия доменов",
                                    [["AsIs", "AsIs"], ["IPIfNonMatch", "IPIfNonMatch"], ["IPOnDemand", "IPOnDemand"]],
                                    page.settings.domainStrategy).then(key => {
                if (key !== null)
                    page.settings.domainStrategy = key
            })
        }
    }

    Component {
        id: checkMark
        Icon { objectName: "check"; name: "check"; size: 20; color: AppColors.accent }
    }
}
