import QtQuick
import Zevi

// A row for one of the user's rule lists: how many entries it has; tapping edits them one per
// line, and saving stores the non-blank lines (an empty text clears the list).
SettingRow {
    id: rulesRow
    property SettingsActions actions: null
    // "directRules", "proxyRules" or "blockRules".
    property string key
    readonly property var rules: actions && actions.settings[key] ? actions.settings[key] : []

    value: rules.length === 0 ? "Нет" : String(rules.length)
    tappable: true
    chevron: true
    onTap: Shell.askText(rulesRow, title, rules.join("\n"), "example.com\n1.2.3.4/24", "", true).then(answer => {
        if (answer !== null)
            rulesRow.actions.applyRules(rulesRow.key, answer)
    })
}
