pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic

// The sheet behind Shell.pickOption: a title and one row per option, the current one checked.
AppSheet {
    id: sheet
    property string title
    // [[key, label], ...] in the order shown.
    property var options: []
    property var current: null
    property var result: null
    signal finished(var result)

    onClosed: finished(result)

    // Inline types, so that the ids inside do not make the controls build them ahead of time.
    component OptionContent: Item {
        id: optionContent
        property string text
        property bool current: false
        implicitHeight: label.implicitHeight
        AppText {
            id: label
            x: 20
            width: parent.width - 40 - (check.visible ? 32 : 0)
            anchors.verticalCenter: parent.verticalCenter
            textStyle: TextStyles.styleBodyLarge
            text: optionContent.text
            color: AppColors.text
            wrapMode: Text.Wrap
        }
        Icon {
            id: check
            objectName: "check"
            visible: optionContent.current
            x: parent.width - 20 - width
            anchors.verticalCenter: parent.verticalCenter
            name: "check"
            size: 20
            color: AppColors.accent
        }
    }

    component Body: Flickable {
        id: flick
        implicitHeight: column.implicitHeight
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar { policy: flick.contentHeight > flick.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        Column {
            id: column
            width: flick.width

            SheetHandle {}
            AppText {
                x: 20
                topPadding: 10
                bottomPadding: 8
                width: parent.width - 40
                textStyle: TextStyles.styleTitle
                text: sheet.title
                color: AppColors.text
                wrapMode: Text.Wrap
            }
            Repeater {
                model: sheet.options
                AbstractButton {
                    id: option
                    required property var modelData
                    readonly property bool isCurrent: sheet.current !== null && sheet.current !== undefined
                                                      && String(modelData[0]) === String(sheet.current)
                    objectName: "option_" + modelData[0]
                    width: column.width
                    implicitHeight: implicitContentHeight + 28
                    hoverEnabled: true
                    focusPolicy: Qt.StrongFocus
                    Accessible.role: Accessible.RadioButton
                    Accessible.name: modelData[1]
                    Accessible.checked: isCurrent
                    onClicked: {
                        sheet.result = modelData[0]
                        sheet.close()
                    }
                    background: Rectangle {
                        color: option.down || option.hovered || option.visualFocus ? AppColors.highlight : "transparent"
                        FocusRing { anchors.fill: parent; radius: parent.radius; shown: option.visualFocus }
                    }
                    contentItem: OptionContent {
                        text: option.modelData[1]
                        current: option.isCurrent
                    }
                }
            }
            Item { width: 1; height: 8 }
        }
    }
    contentItem: Body {}
}
