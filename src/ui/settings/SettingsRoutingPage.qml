import QtQuick
import Zevi

// Which traffic goes through the server: the policy, the user's own rules and a few extras.
SettingsPage {
    id: page
    title: "Маршрутизация"

    RowGroup {
        width: parent.width
        Repeater {
            // Each choice carries the settings it sets: a delegate reaches nothing outside itself.
            model: [
                { mode: UserSettings.Subscription, title: "Как в подписке", settings: page.settings },
                { mode: UserSettings.Global, title: "Весь трафик через VPN", settings: page.settings },
                { mode: UserSettings.RuDirect, title: "Российские сайты напрямую", settings: page.settings },
            ]
            SettingRow {
                id: choiceRow
                required property var modelData
                readonly property UserSettings settings: modelData.settings
                title: modelData.title
                tappable: true
                // The page's settings are gone for a moment while the screen closes.
                trailing: choiceRow.settings && choiceRow.settings.routingMode === choiceRow.modelData.mode ? checkMark : null
                onTap: choiceRow.settings.routingMode = choiceRow.modelData.mode

                Component {
                    id: checkMark
                    Icon { objectName: "check"; name: "check"; size: 20; color: AppColors.accent }
                }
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
}
