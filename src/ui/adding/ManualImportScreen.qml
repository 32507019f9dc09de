pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The manual-entry page: a several-line field for a subscription address, share links or a core
// configuration. It ends with `finished("added")` after an import (added or already there), or
// `finished("")` when the user leaves; emitted once.
TitledPage {
    id: page
    // The AppController.
    property AppController controller: App.controller
    property bool busy: false
    property string error: ""
    // The field takes the keyboard when the page is shown, so Ctrl+V pastes at once.
    StackView.onActivated: field.textArea.forceActiveFocus()
    readonly property alias input: field.text
    readonly property bool isOpen: _open
    readonly property string exampleAddress: "sub.example.com/abc123"
    property bool _open: true
    signal finished(string result)

    objectName: "manualImportScreen"
    title: "Ввести вручную"

    function close(result) {
        if (!_open)
            return
        _open = false
        finished(result)
        if (StackView.view && StackView.view.currentItem === page)
            StackView.view.pop()
    }

    onBack: close("")
    StackView.onRemoved: close("")
    Component.onCompleted: field.textArea.forceActiveFocus()

    ImportActions {
        id: actions
        controller: page.controller
    }

    function _paste() {
        const text = actions.clipboardText()
        if (text === "") {
            error = "В буфере обмена пусто"
            return
        }
        field.text = text
        error = ""
    }

    function _accepts(text) {
        if (text.startsWith("{") || text.startsWith("["))
            return true
        return text.split(/[\r\n]+/).some(line => actions.isImportable(line))
    }

    function _submit() {
        if (busy)
            return
        const text = field.text.trim()
        if (text === "") {
            error = "Вставьте ссылку на подписку или сервер"
            return
        }
        if (!_accepts(text)) {
            error = "Это не похоже на ссылку. Пример: " + exampleAddress
            return
        }
        busy = true
        error = ""
        const stillOpen = () => { try { return page.isOpen === true } catch (e) { return false } }
        actions.importAny(text).then(outcome => {
            if (!stillOpen())
                return
            page.busy = false
            if (outcome.error) {
                page.error = outcome.error
                return
            }
            if (outcome.done)
                Shell.toast(page, "Подписка добавлена")
            page.close("added")
        })
    }

    Flickable {
        id: scroller
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.implicitHeight + 28
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            x: Math.max(20, (scroller.width - width) / 2)
            y: 8
            width: Math.min(scroller.width - 40, 640)
            spacing: 0

            AppText {
                width: parent.width
                textStyle: TextStyles.styleBody
                color: AppColors.muted
                text: "Ссылка на подписку"
            }
            Item { width: 1; height: 8 }
            AppTextArea {
                id: field
                objectName: "manualInput"
                width: parent.width
                minLines: 4
                maxLines: 8
                placeholderText: "https://" + page.exampleAddress
                textArea.font: Qt.font({ family: TextStyles.styleMono.family, pixelSize: 14 })
                textArea.inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoPredictiveText
                                           | Qt.ImhNoAutoUppercase | Qt.ImhMultiLine
                textArea.readOnly: page.busy
                Accessible.name: "Ссылка на подписку"
            }
            Item { width: 1; height: 4 }
            AbstractButton {
                id: pasteButton
                objectName: "manualPaste"
                enabled: !page.busy
                hoverEnabled: true
                focusPolicy: Qt.StrongFocus
                padding: 8
                leftPadding: 4
                Accessible.role: Accessible.Button
                Accessible.name: "Вставить из буфера"
                onClicked: page._paste()
                background: Rectangle {
                    radius: 10
                    color: pasteButton.down || pasteButton.hovered || pasteButton.visualFocus
                           ? AppColors.highlight : "transparent"
                    FocusRing { anchors.fill: parent; radius: parent.radius; shown: pasteButton.visualFocus }
                }
                contentItem: Row {
                    spacing: 8
                    opacity: pasteButton.enabled ? 1 : 0.5
                    Icon {
                        anchors.verticalCenter: parent.verticalCenter
                        name: "clipboard-paste"
                        size: 18
                        color: AppColors.accent
                    }
                    AppText {
                        anchors.verticalCenter: parent.verticalCenter
                        textStyle: TextStyles.styleBody
                        color: AppColors.accent
                        text: "Вставить из буфера"
                    }
                }
            }
            Item { width: 1; height: 8; visible: errorLine.visible }
            AppText {
                id: errorLine
                objectName: "manualError"
                width: parent.width
                visible: page.error !== ""
                textStyle: TextStyles.styleBody
                color: AppColors.danger
                text: page.error
                wrapMode: Text.Wrap
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
            Item { width: 1; height: 16 }
            PrimaryButton {
                objectName: "manualSubmit"
                width: parent.width
                label: "Добавить"
                loading: page.busy
                onTap: page._submit()
            }
            Item { width: 1; height: 28 }
            AppText {
                width: parent.width
                textStyle: TextStyles.styleLabel
                color: AppColors.text
                text: "Что можно вставить"
                Accessible.role: Accessible.Heading
                Accessible.name: text
            }
            Item { width: 1; height: 8 }
            Column {
                width: parent.width
                spacing: 8
                Repeater {
                    model: ["Ссылку на подписку от вашего сервиса",
                            "Ссылку на отдельный сервер: vless://, vmess://, trojan://, ss://, hysteria2://, wireguard://",
                            "Сразу несколько серверов, каждый с новой строки"]
                    AppText {
                        required property string modelData
                        width: column.width
                        textStyle: TextStyles.styleBody
                        color: AppColors.muted
                        text: modelData
                        wrapMode: Text.Wrap
                    }
                }
            }
        }
    }
}
