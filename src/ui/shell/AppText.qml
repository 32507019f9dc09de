import QtQuick

// Text in one of the shared styles; screens set only the colour (and, where asked, size or weight).
Text {
    property var textStyle: TextStyles.styleBody

    font.family: textStyle.family
    font.pixelSize: textStyle.size
    font.weight: textStyle.weight
    font.letterSpacing: textStyle.letterSpacing
    lineHeightMode: Text.FixedHeight
    lineHeight: Math.round(font.pixelSize * textStyle.line)
    verticalAlignment: Text.AlignVCenter
    color: AppColors.text
    textFormat: Text.PlainText
}
