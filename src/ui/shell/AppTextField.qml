import QtQuick
import QtQuick.Controls.Basic

// A filled text field with a rounded outline that turns accent while focused.
TextField {
    id: field
    font: TextStyles.font(TextStyles.styleBody)
    color: AppColors.text
    placeholderTextColor: AppTheme.current.fieldPlaceholder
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

    // The placeholder has the larger body style, as the theme asks.
    Component.onCompleted: {
        for (let i = 0; i < children.length; ++i) {
            if (children[i].text === placeholderText && children[i].font !== undefined)
                children[i].font = TextStyles.font(TextStyles.styleBodyLarge)
        }
    }
}
