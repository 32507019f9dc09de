pragma ComponentBehavior: Bound
import QtQuick

// A settings row with a switch; flipping the switch or tapping the row emits `changed` with the
// new value. The row does not flip itself: the owner stores the value and passes it back.
SettingRow {
    id: switchRow
    property bool value: false
    signal changed(bool value)

    tappable: true
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value
    onTap: changed(!value)
    trailing: Component {
        AppSwitch {
            checked: switchRow.value
            focusPolicy: Qt.NoFocus
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => switchRow.value)
                switchRow.changed(wanted)
            }
        }
    }
}
