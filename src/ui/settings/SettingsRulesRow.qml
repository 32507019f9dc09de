import QtQuick
import Zevi

// A row for one of the user's rule lists: how many entries it has; tapping edits them one per
// line and hands the answer's lines over (the settings keep the non-blank ones, so an empty text
// clears the list).
SettingRow {
    id: rulesRow
    property var rules: []
    signal answered(var lines)

    value: rules.length === 0 ? "Нет" : String(rules.length)
    tappable: true
    chevron: true
    onTap: Shell.askText(rulesRow, title, rules.join("\n"), "example.com\n1.2.3.4/24", "", true).then(answer => {
        if (answer !== null)
            rulesRow.answered(answer.split("\n"))
    })
}
