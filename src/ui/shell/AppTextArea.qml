pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// The several-line variant of AppTextField: between `minLines` and `maxLines` lines high,
// scrolling beyond.
ScrollView {
    id: area
    property alias text: edit.text
    property alias placeholderText: edit.placeholderText
    property alias textArea: edit
    property int minLines: 4
    property int maxLines: 8
    readonly property real lineHeight: TextStyles.styleBody.size * TextStyles.styleBody.line

    implicitHeight: Math.min(Math.max(edit.contentHeight, minLines * lineHeight), maxLines * lineHeight)
                    + edit.topPadding + edit.bottomPadding
    clip: true
    // On the view, not the text: the text can be taller than the view, which would cut off the
    // outline's bottom edge.
    background: Rectangle {
        radius: AppTheme.current.fieldRadius
        color: AppTheme.current.fieldFill
        border.width: 1
        border.color: edit.activeFocus ? AppTheme.current.fieldOutlineFocused : AppTheme.current.fieldOutline
    }

    TextArea {
        id: edit
        font: TextStyles.font(TextStyles.styleBody)
        color: AppColors.text
        placeholderTextColor: "transparent"
        selectionColor: AppTheme.current.selection
        selectedTextColor: AppColors.text
        padding: AppTheme.current.fieldInset
        leftPadding: AppTheme.current.fieldInset
        rightPadding: AppTheme.current.fieldInset
        wrapMode: TextEdit.Wrap
        cursorDelegate: Rectangle {
            width: 1.5
            color: AppTheme.current.cursor
            visible: edit.activeFocus && edit.cursorVisible
        }
        FieldPlaceholder {
            fieldEmpty: edit.length === 0 && edit.preeditText === ""
            text: edit.placeholderText
            x: edit.leftPadding
            y: edit.topPadding
            width: edit.width - edit.leftPadding - edit.rightPadding
            wrapMode: Text.Wrap
            elide: Text.ElideNone
        }
        background: null
    }
}
