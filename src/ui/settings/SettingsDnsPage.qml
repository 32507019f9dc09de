import QtQuick
import Zevi

// The DNS servers: encrypted DNS through the tunnel, plain DNS for direct sites, and IPv6.
SettingsPage {
    id: page
    title: "DNS"

    function chooseRemote() {
        const current = page.actions.dnsName === "Свой" ? "custom" : page.settings.remoteDns
        const presets = page.actions.dnsOptions
        const options = []
        for (let i = 0; i < presets.length; ++i)
            options.push([String(presets[i][0]), String(presets[i][1])])
        Shell.pickOption(page, "Защищённый DNS", options, current).then(key => {
            if (key === null)
                return
            if (key !== "custom") {
                page.settings.remoteDns = key
                return
            }
            if (!page.shown)
                return
            Shell.askText(page, "Адрес DNS", page.settings.remoteDns, "https://1.1.1.1/dns-query", "url").then(answer => {
                if (answer)
                    page.settings.remoteDns = answer
            })
        })
    }

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Защищённый DNS"; value: page.actions ? page.actions.dnsName : ""
            tappable: true
            onTap: page.chooseRemote()
        }
        SettingRow {
            title: "DNS для прямых сайтов"; value: page.settings.directDns
            tappable: true
            onTap: Shell.askText(page, "DNS для прямых сайтов", page.settings.directDns, "77.88.8.8").then(answer => {
                if (answer)
                    page.settings.directDns = answer
            })
        }
        SwitchRow {
            title: "IPv6"
            value: page.settings.ipv6
            onChanged: value => page.settings.ipv6 = value
        }
    }
}
