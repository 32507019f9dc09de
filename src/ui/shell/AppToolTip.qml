import QtQuick
import QtQuick.Controls.Basic

// The words of an icon-only button, shown after the desktop's usual delay while the pointer rests
// on it: inverted colours of the theme, small and rounded, as GNOME and KDE draw theirs.
ToolTip {
    id: tip
    delay: 700
    timeout: -1
    padding: 0
    topPadding: 6
    bottomPadding: 6
    leftPadding: 10
    rightPadding: 10
    contentItem: AppText {
        textStyle: TextStyles.styleCaption
        color: AppColors.background
        text: tip.text
    }
    background: Rectangle {
        radius: 8
        color: AppColors.text
        opacity: 0.92
    }
}
