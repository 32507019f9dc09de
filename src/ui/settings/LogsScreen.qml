import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The core's output as read when opened (or refreshed): it does not follow new lines.
TitledPage {
    id: screen
    property SettingsActions actions: null
    property string text: ""

    title: "Журнал"
    trailing: Component {
        Row {
            spacing: 4
            IconAction { objectName: "refreshLog"; iconName: "refresh-cw"; label: "Обновить"; onTap: screen.reload() }
            IconAction {
                objectName: "copyLog"; iconName: "copy"; label: "Скопировать"
                onTap: {
                    screen.actions.copyText(screen.text)
                    Shell.toast(screen, "Журнал скопирован")
                }
            }
            IconAction {
                objectName: "clearLog"; iconName: "trash-2"; label: "Очистить"
                onTap: {
                    screen.actions.clearLogs()
                    screen.reload()
                }
            }
        }
    }

    function escaped(plain) {
        return plain.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    function reload() {
        text = actions ? actions.logs() : ""
    }
    onActionsChanged: reload()
    Component.onCompleted: reload()

    AppText {
        objectName: "emptyLog"
        visible: screen.text === ""
        anchors.centerIn: parent
        textStyle: TextStyles.styleBodyLarge
        color: AppColors.muted
        text: "Журнал пуст"
    }

    Flickable {
        id: flick
        visible: screen.text !== ""
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        contentWidth: width
        contentHeight: log.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        TextEdit {
            id: log
            objectName: "logText"
            width: flick.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            // Rich text only for the line height (12 × 1.4); the text itself is escaped.
            textFormat: TextEdit.RichText
            font.family: TextStyles.styleMono.family
            font.pixelSize: 12
            color: AppColors.muted
            selectionColor: AppColors.accent
            selectedTextColor: AppColors.onAccent
            text: "<div style=\"line-height:17px; white-space:pre-wrap\">" + screen.escaped(screen.text) + "</div>"
        }
    }
}
