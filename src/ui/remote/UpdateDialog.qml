pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import Zevi

// Offers a new release: its notes, why it matters now, "Позже" and "Установить". Installing
// only opens the release's address in the browser. Clicking outside does not close it.
AppDialog {
    id: dialog
    // {version, notes, url, required}, as the bridge and RemoteInfo give it.
    property var release: ({})
    // Read live: whether the update is required and whether the VPN is up.
    property RemoteInfo info: null
    // Opens an address; replaced in tests.
    property var openUrl: url => Qt.openUrlExternally(url)
    // `gone`: the dialog is being destroyed with its window rather than closed.
    signal finished(bool gone)
    property bool _ended: false

    readonly property bool required: info ? info.updateRequired : release.required === true
    readonly property string titleText: required ? "Нужно обновить zevi" : "Новая версия " + (release.version || "")
    readonly property string notesText: release.notes ? release.notes : "Приложение стало лучше."

    objectName: "updateDialog"
    closePolicy: Popup.CloseOnEscape
    onClosed: if (!_ended) { _ended = true; finished(false) }
    Component.onDestruction: if (!_ended) { _ended = true; finished(true) }

    function install() {
        if (release.url)
            openUrl(release.url)
        close()
    }

    component DialogAction: AbstractButton {
        id: action
        property color color
        padding: 10
        hoverEnabled: true
        focusPolicy: Qt.StrongFocus
        Accessible.role: Accessible.Button
        Accessible.name: text
        contentItem: AppText {
            textStyle: TextStyles.styleLabel
            text: action.text
            color: action.color
        }
        background: Rectangle {
            radius: 10
            color: action.down || action.hovered || action.visualFocus ? AppColors.highlight : "transparent"
            FocusRing { anchors.fill: parent; radius: parent.radius; shown: action.visualFocus }
        }
    }

    // An inline type, so that the ids inside do not make the control build it ahead of time.
    component Body: Column {
        readonly property Item installButton: installButton
        spacing: 0
        AppText {
            objectName: "updateTitle"
            width: dialog.availableWidth
            textStyle: TextStyles.styleTitle
            color: AppColors.text
            text: dialog.titleText
            wrapMode: Text.Wrap
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
        Item { width: 1; height: 12 }
        AppText {
            objectName: "updateNotes"
            width: dialog.availableWidth
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            text: dialog.notesText
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 8; visible: requiredLine.visible }
        AppText {
            id: requiredLine
            objectName: "updateRequiredLine"
            visible: dialog.required
            width: dialog.availableWidth
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            text: "В вашей версии могут не работать подключения."
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 8; visible: connectedLine.visible }
        AppText {
            id: connectedLine
            objectName: "updateConnectedLine"
            visible: dialog.info ? dialog.info.connected : false
            width: dialog.availableWidth
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            text: "На время установки VPN отключится."
            wrapMode: Text.Wrap
        }
        Item { width: 1; height: 20 }
        Row {
            anchors.right: parent.right
            anchors.rightMargin: -10
            spacing: 4
            DialogAction {
                objectName: "updateLater"
                text: "Позже"
                color: AppColors.muted
                onClicked: dialog.close()
            }
            DialogAction {
                id: installButton
                objectName: "updateInstall"
                text: "Установить"
                color: AppColors.accent
                focus: true
                onClicked: dialog.install()
            }
        }
    }
    onOpened: _body.installButton.forceActiveFocus()
    // Made here rather than in `contentItem`, so that the control above can read it.
    readonly property Body _body: Body {}
    contentItem: _body
}
