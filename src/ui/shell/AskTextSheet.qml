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

    // The field shown, as it is made.
    property AppTextField _line: null
    property AppTextArea _area: null
    readonly property Item field: multiline ? (_area ? _area.textArea : null) : _line

    function save() {
        result = (multiline ? _area.text : _line.text).trim()
        close()
    }

    onClosed: finished(result)
    onOpened: field.forceActiveFocus()

    // An inline type, so that the ids inside do not make the popup build it ahead of time.
    component Body: Column {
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
            id: lineFieldItem
            objectName: "askTextField"
            width: sheet.width - 40
            text: sheet.initial
            placeholderText: sheet.hint
            inputMethodHints: sheet.keyboard === "url" ? Qt.ImhUrlCharactersOnly
                            : sheet.keyboard === "number" ? Qt.ImhDigitsOnly
                            : sheet.keyboard === "email" ? Qt.ImhEmailCharactersOnly
                            : Qt.ImhNone
            onAccepted: sheet.save()
            Component.onCompleted: sheet._line = lineFieldItem
        }
    }
    Component {
        id: areaField
        AppTextArea {
            id: areaFieldItem
            objectName: "askTextField"
            width: sheet.width - 40
            text: sheet.initial
            placeholderText: sheet.hint
            textArea.inputMethodHints: Qt.ImhMultiLine
            Component.onCompleted: sheet._area = areaFieldItem
        }
    }
}
