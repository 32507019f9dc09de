import QtQuick
import QtQuick.Controls.Basic

// The sheet behind Shell.askText: a title, one text field and "Сохранить".
AppSheet {
    id: sheet
    property string title
    property string initial
    property string hint
    property string keyboard
    property bool multiline: false
    // The trimmed text once saved; null while not.
    property var result: null
    signal finished(var result)

    readonly property var field: multiline ? areaLoader.item.textArea : lineLoader.item

    function save() {
        result = (multiline ? areaLoader.item.text : lineLoader.item.text).trim()
        close()
    }

    onClosed: finished(result)
    onOpened: field.forceActiveFocus()

    contentItem: Column {
        padding: 20
        spacing: 0

        AppText {
            width: sheet.width - 40
            textStyle: TextStyles.styleTitle
            text: sheet.title
            color: AppColors.text
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 16 }
        Loader {
            id: lineLoader
            active: !sheet.multiline
            visible: active
            width: sheet.width - 40
            sourceComponent: AppTextField {
                objectName: "askTextField"
                text: sheet.initial
                placeholderText: sheet.hint
                inputMethodHints: sheet.keyboard === "url" ? Qt.ImhUrlCharactersOnly
                                : sheet.keyboard === "number" ? Qt.ImhDigitsOnly
                                : sheet.keyboard === "email" ? Qt.ImhEmailCharactersOnly
                                : Qt.ImhNone
                onAccepted: sheet.save()
            }
        }
        Loader {
            id: areaLoader
            active: sheet.multiline
            visible: active
            width: sheet.width - 40
            sourceComponent: AppTextArea {
                objectName: "askTextField"
                text: sheet.initial
                placeholderText: sheet.hint
                textArea.inputMethodHints: Qt.ImhMultiLine
            }
        }
        Item { width: 1; height: 16 }
        PrimaryButton {
            objectName: "askTextSave"
            width: sheet.width - 40
            label: "Сохранить"
            onTap: sheet.save()
        }
    }
}
