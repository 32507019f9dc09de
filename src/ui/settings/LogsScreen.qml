pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The core's output, opened at its newest line. New lines are read while the page shows, and the
// view follows them unless the user has scrolled up to read.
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
    function paragraphs(plain) {
        const lines = plain.replace(/\n$/, "").split("\n")
        return lines.map(line => "<p style=\"margin:0; margin-left:16px; text-indent:-16px; line-height:17px; white-space:pre-wrap\">"
                                 + escaped(line) + "</p>").join("")
    }

    // True while the view shows the last line, so that new lines keep it there.
    property bool _followEnd: true

    function reload() {
        const fresh = actions ? actions.logs() : ""
        if (fresh === text)
            return
        _followEnd = !flick.visible || flick.atEnd
        text = fresh
    }
    onActionsChanged: reload()
    Component.onCompleted: reload()

    Timer {
        interval: 1000
        repeat: true
        running: screen.visible && screen.actions !== null
        onTriggered: screen.reload()
    }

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
        objectName: "logView"
        visible: screen.text !== ""
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        contentWidth: width
        contentHeight: log.implicitHeight + 24
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        readonly property bool atEnd: contentY >= contentHeight - height - 2
        function toEnd() { contentY = Math.max(0, contentHeight - height) }
        onContentHeightChanged: if (screen._followEnd) toEnd()
        onHeightChanged: if (screen._followEnd) toEnd()

        TextEdit {
            id: log
            objectName: "logText"
            width: flick.width
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            // Rich text only for the line height (12 × 1.4) and the indent; the text itself is escaped.
            textFormat: TextEdit.RichText
            font.family: TextStyles.styleMono.family
            font.pixelSize: 12
            color: AppColors.muted
            selectionColor: AppTheme.current.selection
            selectedTextColor: AppColors.text
            // One paragraph a line, so that a wrapped line's continuation is indented under it.
            text: screen.paragraphs(screen.text)
        }
    }
}
