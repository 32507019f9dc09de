pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// A filled text field with a rounded outline that turns accent while focused.
TextField {
    id: field
    font: TextStyles.font(TextStyles.styleBody)
    color: AppColors.text
    placeholderTextColor: "transparent"
    selectionColor: AppTheme.current.selection
    selectedTextColor: AppColors.text
    padding: AppTheme.current.fieldInset
    leftPadding: AppTheme.current.fieldInset
    rightPadding: AppTheme.current.fieldInset
    implicitHeight: Math.max(56, contentHeight + topPadding + bottomPadding)
    verticalAlignment: TextInput.AlignVCenter

    cursorDelegate: Rectangle {
        width: 1.5
        color: AppTheme.current.cursor
        visible: field.activeFocus && field.cursorVisible
    }

    background: Rectangle {
        radius: AppTheme.current.fieldRadius
        color: AppTheme.current.fieldFill
        border.width: 1
        border.color: field.activeFocus ? AppTheme.current.fieldOutlineFocused : AppTheme.current.fieldOutline
    }

    FieldPlaceholder {
        fieldEmpty: field.length === 0 && field.preeditText === ""
        text: field.placeholderText
        x: field.leftPadding
        width: field.width - field.leftPadding - field.rightPadding
        anchors.verticalCenter: parent.verticalCenter
    }
}
