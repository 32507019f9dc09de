import QtQuick
import QtQuick.Controls.Basic
import Zevi

// A settings page: the app bar with its title and a scrolling column of groups. Rows read and
// write `settings`, the typed settings of `actions`.
TitledPage {
    id: page
    default property alias groups: column.data
    property SettingsActions actions: null
    readonly property UserSettings settings: actions ? actions.settings : null
    readonly property alias flickable: flick
    // Prompts answer after the user may have left; late answers that would show something check this.
    readonly property bool shown: StackView.status === StackView.Active

    // Opens a page on the same stack: a sub-page with the same actions unless given other properties.
    function go(component, properties) {
        return StackView.view ? StackView.view.push(component, properties || { actions: page.actions }) : null
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 36
        clip: true
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            y: 4
            width: Math.min(flick.width - 32, 720)
            anchors.horizontalCenter: parent.horizontalCenter
        }
    }
}
