import QtQuick

// Where the keyboard is: a 2 px ring in the accent colour, which keeps 3:1 against the page in
// both themes. Controls place it over their background and set its radius.
Rectangle {
    property bool shown: false
    color: "transparent"
    border.width: 2
    border.color: AppTheme.current.focus
    visible: shown
}
