import QtQuick

// The hint an empty field shows, in the larger body style of the theme. The controls' own
// placeholder takes the field's font, so the fields hide theirs and show this one.
AppText {
    required property bool fieldEmpty

    textStyle: TextStyles.styleBodyLarge
    color: AppTheme.current.fieldPlaceholder
    elide: Text.ElideRight
    visible: fieldEmpty && text !== ""
}
