pragma Singleton
import QtQml

QtObject {
    // Cards, row groups, buttons, banners, dialogs and text-field outlines.
    readonly property real cardAll: 16
    // The top corners of bottom sheets.
    readonly property real sheetTop: 24
}
