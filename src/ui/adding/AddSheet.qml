pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import Zevi

// The add-subscription sheet: paste from the clipboard, send from a phone or type in. The
// pages it opens hide the sheet while they are shown; it ends with `finished()` once closed for good.
AppSheet {
    id: sheet
    // The AppController.
    property AppController controller: App.controller
    property bool busy: false
    property string error: ""
    readonly property alias actions: actions
    // A page of the sheet is on the stack; the sheet is hidden meanwhile.
    property bool _away: false
    property bool _done: false
    signal finished()

    objectName: "addSheet"

    onClosed: {
        if (_away || _done)
            return
        _done = true
        finished()
    }
    onOpened: _body.pasteOption.forceActiveFocus()

    ImportActions {
        id: actions
        controller: sheet.controller
    }
    Component {
        id: remoteScreen
        RemoteImportScreen {}
    }
    Component {
        id: manualScreen
        ManualImportScreen {}
    }

    function _paste() {
        const text = actions.clipboardText()
        if (text === "") {
            error = "В буфере обмена пусто. Сначала скопируйте ссылку на подписку"
            return
        }
        _import(text)
    }

    // `screen` is "remote" or "manual".
    function _open(screen) {
        const window = Shell.windowFor(sheet.parent)
        const stack = window ? window.navigator : null
        if (!stack || busy)
            return null
        const page = screen === "remote"
            ? stack.push(remoteScreen, { importer: _importer })
            : stack.push(manualScreen, { controller: sheet.controller })
        _away = true
        close()
        page.finished.connect(result => {
            _away = false
            if (result === "added") {
                _done = true
                finished()
                return
            }
            open()
            if (result)
                _import(result)
        })
        return page
    }

    // For the phone page: the import's outcome as it comes.
    function _importer(link) {
        return actions.importAny(link)
    }

    function _import(text) {
        busy = true
        error = ""
        actions.importAny(text).then(outcome => {
            if (sheet._done)
                return
            sheet.busy = false
            if (outcome.error) {
                sheet.error = outcome.error
                return
            }
            if (outcome.done)
                Shell.toast(sheet.parent, "Подписка добавлена")
            sheet.close()
        })
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Body: Flickable {
        readonly property Item pasteOption: pasteOption
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        Column {
            id: column
            width: sheet.availableWidth
            bottomPadding: 20
            spacing: 0

            SheetHandle {}
            Column {
                x: 20
                width: parent.width - 40
                spacing: 0
                Item { width: 1; height: 8 }
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleHeadline
                    color: AppColors.text
                    text: "Новая подписка"
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.Heading
                    Accessible.name: text
                }
                Item { width: 1; height: 4 }
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleBody
                    color: AppColors.muted
                    text: "Ссылку выдаёт ваш сервис: в боте, на сайте или в личном кабинете"
                    wrapMode: Text.Wrap
                }
                Item { width: 1; height: 20 }
                Column {
                    width: parent.width
                    spacing: 10
                    AddOption {
                        id: pasteOption
                        objectName: "addPaste"
                        width: parent.width
                        enabled: !sheet.busy
                        iconName: "clipboard-paste"
                        title: "Вставить из буфера"
                        subtitle: "Если вы уже скопировали ссылку"
                        autofocus: true
                        onTap: sheet._paste()
                    }
                    AddOption {
                        objectName: "addRemote"
                        width: parent.width
                        enabled: !sheet.busy
                        iconName: "smartphone"
                        title: "Отправить с телефона"
                        subtitle: "Наведите камеру телефона на код на экране"
                        onTap: sheet._open("remote")
                    }
                    AddOption {
                        objectName: "addManual"
                        width: parent.width
                        enabled: !sheet.busy
                        iconName: "pencil"
                        title: "Ввести вручную"
                        subtitle: "Вписать или вставить ссылку самому"
                        onTap: sheet._open("manual")
                    }
                }
                Item { width: 1; height: 16; visible: progress.visible }
                Spinner {
                    id: progress
                    objectName: "addProgress"
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: sheet.busy
                    width: 20
                    height: 20
                    strokeWidth: 2
                    color: AppColors.accent
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: "Добавляем подписку"
                }
                Item { width: 1; height: 16; visible: errorLine.visible }
                AppText {
                    id: errorLine
                    objectName: "addError"
                    width: parent.width
                    visible: sheet.error !== ""
                    textStyle: TextStyles.styleBody
                    color: AppColors.danger
                    text: sheet.error
                    wrapMode: Text.Wrap
                    Accessible.role: Accessible.AlertMessage
                    Accessible.name: text
                }
            }
        }
    }
    // Made here rather than in `contentItem`, so that the control above can read it.
    readonly property Body _body: Body {}
    contentItem: _body
}
