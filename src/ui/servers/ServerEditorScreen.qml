pragma ComponentBehavior: Bound
import QtQuick
import Zevi
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels

// One server's settings on a private copy; "Готово" saves it as the user's edit, leaving any
// other way drops it.
TitledPage {
    id: screen
    property AppController controller: null
    property string subscriptionId
    property string serverId
    readonly property alias editor: editor
    readonly property string notJson: "Это не JSON: проверьте скобки и кавычки"

    title: "Настройки сервера"

    // A JSON row's text; an inline type, so that the ids inside do not make the row build it
    // ahead of time.
    component JsonBlockContent: Item {
        id: jsonContent
        property string title
        property string value
        implicitHeight: blockColumn.implicitHeight
        Column {
            id: blockColumn
            x: 12
            y: 12
            width: parent.width - 24
            AppText { width: parent.width; textStyle: TextStyles.styleBodyLarge; text: jsonContent.title }
            Item { width: 1; height: 8 }
            Text {
                width: parent.width
                font.family: "monospace"
                font.pixelSize: TextStyles.styleCaption.size
                color: AppColors.muted
                wrapMode: Text.WrapAnywhere
                textFormat: Text.PlainText
                text: jsonContent.value
            }
        }
    }
    // A row of the editor's list that shows its setting's value.
    component EditorRow: SettingRow {
        required property var modelData
        objectName: "row_" + modelData.key
        title: modelData.title
        value: modelData.value
    }

    trailing: Component {
        AbstractButton {
            id: doneButton
            objectName: "done"
            visible: editor.dirty
            padding: 8
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Accessible.role: Accessible.Button
            Accessible.name: "Готово"
            contentItem: AppText { textStyle: TextStyles.styleLabel; color: AppColors.accent; text: "Готово" }
            background: Rectangle {
                radius: 10
                color: doneButton.down || doneButton.hovered || doneButton.visualFocus ? AppColors.highlight : "transparent"
                FocusRing { anchors.fill: parent; radius: parent.radius; shown: doneButton.visualFocus }
            }
            onClicked: screen.save()
        }
    }

    ServerEditor {
        id: editor
        controller: screen.controller
        subscriptionId: screen.subscriptionId
        serverId: screen.serverId
    }

    function shown() {
        return StackView.view ? StackView.view.currentItem === screen : true
    }

    function save() {
        editor.save().then(outcome => {
            if (outcome.done && screen.shown()) {
                Shell.toast(screen, "Сохранено")
                screen.close()
            }
        })
    }

    function reset() {
        editor.reset().then(() => screen.close())
    }

    function scrollToEnd() {
        flick.contentY = Math.max(0, flick.contentHeight - flick.height)
    }

    function askText(row) {
        return Shell.askText(screen, row.title, row.current, row.hint).then(text => {
            if (text !== null && text !== undefined)
                editor.editText(row.key, text)
        })
    }

    function pick(row) {
        return Shell.pickOption(screen, row.title, row.options, row.current).then(key => {
            if (key !== null && key !== undefined)
                editor.pick(row.key, key)
        })
    }

    function askJson(row) {
        return Shell.askText(screen, row.title, row.current, "{ }", "", true).then(text => {
            if (text === null || text === undefined)
                return
            if (!editor.editJson(row.key, text))
                Shell.toast(screen, screen.notJson, true)
        })
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 36
        clip: true
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            y: 12
            width: Math.min(flick.width - 40, 720)
            anchors.horizontalCenter: parent.horizontalCenter

            Repeater {
                model: editor.sections
                Column {
                    id: sectionColumn
                    required property var modelData
                    required property int index
                    readonly property bool lastSection: index === editor.sections.length - 1
                    width: column.width

                    SectionTitle {
                        visible: sectionColumn.modelData.title !== ""
                        width: parent.width
                        text: sectionColumn.modelData.title
                    }
                    RowGroup {
                        width: parent.width
                        Repeater {
                            visible: false
                            model: sectionColumn.modelData.rows
                            // One kind of row per `kind`; a row that only shows its value otherwise.
                            delegate: DelegateChooser {
                                role: "kind"
                                DelegateChoice {
                                    roleValue: "text"
                                    EditorRow { tappable: true; onTap: screen.askText(modelData) }
                                }
                                DelegateChoice {
                                    roleValue: "pick"
                                    EditorRow { tappable: true; chevron: true; onTap: screen.pick(modelData) }
                                }
                                DelegateChoice {
                                    roleValue: "switch"
                                    SwitchRow {
                                        required property var modelData
                                        objectName: "row_" + modelData.key
                                        title: modelData.title
                                        subtitle: modelData.subtitle
                                        value: modelData.checked
                                        onChanged: on => editor.setSwitch(modelData.key, on)
                                    }
                                }
                                DelegateChoice {
                                    roleValue: "json"
                                    AbstractButton {
                                        id: block
                                        required property var modelData
                                        objectName: "row_" + modelData.key
                                        width: column.width - 2
                                        implicitHeight: implicitContentHeight + 24
                                        hoverEnabled: true
                                        focusPolicy: Qt.StrongFocus
                                        Accessible.role: Accessible.Button
                                        Accessible.name: modelData.title
                                        onClicked: screen.askJson(modelData)
                                        background: Rectangle {
                                            color: block.down || block.hovered || block.visualFocus ? AppColors.highlight : "transparent"
                                            FocusRing { anchors.fill: parent; radius: parent.radius; shown: block.visualFocus }
                                        }
                                        contentItem: JsonBlockContent {
                                            title: block.modelData.title
                                            value: block.modelData.value
                                        }
                                    }
                                }
                                DelegateChoice {
                                    EditorRow {}
                                }
                            }
                        }
                        SettingRow {
                            objectName: "copySource"
                            visible: sectionColumn.lastSection
                            title: "Скопировать исходную ссылку"
                            tappable: true
                            onTap: {
                                actions.copyText(editor.source)
                                Shell.toast(screen, "Ссылка скопирована")
                            }
                        }
                        SettingRow {
                            objectName: "resetEdit"
                            visible: sectionColumn.lastSection && editor.edited
                            title: "Вернуть настройки из подписки"
                            danger: true
                            tappable: true
                            onTap: screen.reset()
                        }
                    }
                }
            }
        }
    }

    ServerActions {
        id: actions
    }
}
