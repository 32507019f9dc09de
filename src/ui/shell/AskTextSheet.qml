pragma ComponentBehavior: Bound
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

    readonly property Body _body: contentItem as Body
    readonly property Item field: !_body ? null
                                  : multiline ? (_body.areaItem ? (_body.areaItem as AppTextArea).textArea : null)
                                  : _body.lineItem

    function save() {
        result = (multiline ? (_body.areaItem as AppTextArea).text : (_body.lineItem as AppTextField).text).trim()
        close()
    }

    onClosed: finished(result)
    onOpened: field.forceActiveFocus()

    // An inline type, so that the ids inside do not make the popup build it ahead of time.
    component Body: Column {
        readonly property Item lineItem: lineSlot.item
        readonly property Item areaItem: areaSlot.item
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
        ComponentSlot {
            id: lineSlot
            visible: !sheet.multiline
            component: sheet.multiline ? null : lineField
        }
        ComponentSlot {
            id: areaSlot
            visible: sheet.multiline
            component: sheet.multiline ? areaField : null
        }
        Item { width: 1; height: 16 }
        PrimaryButton {
            objectName: "askTextSave"
            width: sheet.width - 40
            label: "Сохранить"
            onTap: sheet.save()
        }
    }

    contentItem: Body {}

    Component {
        id: lineField
        AppTextField {
            objectName: "askTextField"
            width: sheet.width - 40
            text: sheet.initial
            placeholderText: sheet.hint
            inputMethodHints: sheet.keyboard === "url" ? Qt.ImhUrlCharactersOnly
                            : sheet.keyboard === "number" ? Qt.ImhDigitsOnly
                            : sheet.keyboard === "email" ? Qt.ImhEmailCharactersOnly
                            : Qt.ImhNone
            onAccepted: sheet.save()
        }
    }
    Component {
        id: areaField
        AppTextArea {
            objectName: "askTextField"
            width: sheet.width - 40
            text: sheet.initial
            placeholderText: sheet.hint
            textArea.inputMethodHints: Qt.ImhMultiLine
        }
    }
}
