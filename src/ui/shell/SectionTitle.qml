import QtQuick

// The muted heading above a group of rows.
Item {
    property alias text: label.text

    implicitWidth: label.implicitWidth + 8
    implicitHeight: label.implicitHeight + 32

    AppText {
        id: label
        x: 4
        y: 24
        width: parent.width - 8
        textStyle: TextStyles.styleBody
        color: AppColors.muted
        wrapMode: Text.Wrap
    }
}
