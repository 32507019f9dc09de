import QtQuick
import QtQuick.Controls.Basic
import Zevi

// A full page that serves a one-off web form on the local network and shows its address as a QR
// code; a link the phone posts there is imported through `importer`. The page server lives
// exactly as long as the screen is open.
Rectangle {
    id: screen

    // The import: function(link) returning true (a subscription was added) or false (it was
    // already there), or a promise of that. A throw or rejection carries the sentence to show.
    property var importer: null

    readonly property string pageAddress: server.address
    // The failure to show in the danger colour; empty while starting and while all is well.
    readonly property string errorText: importError !== "" ? importError : server.error
    readonly property bool importing: server.busy
    readonly property bool isOpen: _open
    property string importError: ""
    property bool _open: true

    // The screen is over: "added" after an import, "" when the user left without one. Emitted once.
    signal finished(string result)

    objectName: "remoteImportScreen"
    color: AppColors.background

    // Closes with `result`: the server stops at once, then the page leaves its stack.
    function close(result) {
        if (!_open)
            return
        _open = false
        server.stop()
        finished(result)
        const view = screen.StackView.view
        if (view && view.currentItem === screen)
            view.pop()
    }

    function _messageOf(failure) {
        if (typeof failure === "string")
            return failure
        if (failure && failure.message)
            return String(failure.message)
        return String(failure)
    }

    function _import(link) {
        if (!_open || !importer) {
            if (!importer)
                console.warn("zevi: the phone import has no importer")
            server.finishImport()
            return
        }
        importError = ""
        let outcome
        try {
            outcome = Promise.resolve(importer(link))
        } catch (failure) {
            outcome = Promise.reject(failure)
        }
        // The screen may be gone by the time the import ends: the controller's banner still shows.
        const stillOpen = () => { try { return screen.isOpen === true } catch (e) { return false } }
        outcome.then(added => {
            if (added === true)
                Shell.toast(stillOpen() ? screen : null, "Подписка добавлена")
            if (stillOpen())
                screen.close("added")
        }, failure => {
            if (!stillOpen())
                return
            server.finishImport()
            screen.importError = screen._messageOf(failure)
        })
    }

    PhoneImportServer {
        id: server
        onLinkReceived: link => screen._import(link)
    }

    Component.onCompleted: server._start()
    Component.onDestruction: if (_open) { _open = false; server.stop() }
    StackView.onRemoved: close("")

    Item {
        id: appBar
        width: parent.width
        height: 60

        RoundIconButton {
            id: back
            objectName: "remoteImportBack"
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow-left"
            label: "Назад"
            onTap: screen.close("")
        }
        AppText {
            anchors.verticalCenter: parent.verticalCenter
            x: back.x + back.width + 12
            width: parent.width - x - 16
            textStyle: TextStyles.styleTitle
            text: "Отправить с телефона"
            elide: Text.ElideRight
            Accessible.role: Accessible.Heading
            Accessible.name: text
        }
    }

    Flickable {
        id: scroller
        anchors.top: appBar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: Math.max(content.height + 48, height)
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: content
            width: Math.min(scroller.width - 48, 420)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - height) / 2)
            spacing: 0

            Rectangle {
                id: card
                objectName: "qrCard"
                visible: screen.pageAddress !== ""
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width, 280)
                height: width
                radius: AppRadii.cardAll
                // White in both themes: cameras read dark modules on light ground.
                color: "#FFFFFF"

                QrCode {
                    objectName: "qrCode"
                    anchors.fill: parent
                    anchors.margins: 20
                    text: screen.pageAddress
                    color: "#000000"
                    Accessible.role: Accessible.Graphic
                    Accessible.name: "QR-код адреса страницы"
                }
            }
            Item { visible: card.visible; width: 1; height: 24 }
            AppText {
                visible: card.visible
                width: parent.width
                textStyle: TextStyles.styleBodyLarge
                color: AppColors.text
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Наведите камеру телефона на код и вставьте ссылку на подписку"
            }
            Item { visible: card.visible; width: 1; height: 8 }
            AppText {
                objectName: "remoteImportAddress"
                visible: card.visible
                width: parent.width
                textStyle: TextStyles.styleCaption
                color: AppColors.muted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Телефон должен быть в той же сети: " + screen.pageAddress
            }
            Item { visible: card.visible && error.visible; width: 1; height: 16 }
            AppText {
                id: error
                objectName: "remoteImportError"
                visible: screen.errorText !== ""
                width: parent.width
                textStyle: TextStyles.styleBody
                color: AppColors.danger
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: screen.errorText
                Accessible.role: Accessible.AlertMessage
                Accessible.name: text
            }
        }
    }
}
