import QtQuick
import QtQuick.Controls.Basic
import Zevi

// A full page that serves a one-off web form on the local network and shows its address as a QR
// code; a link the phone posts there waits, masked, until the user adds it (through `importer`)
// or cancels it. The page server lives as long as the screen is open, ten minutes at most.
TitledPage {
    id: screen

    // The import: function(link) resolving to an operation's outcome, {done, error}: done when a
    // subscription was added, the sentence to show when it failed.
    property var importer: null

    readonly property string pageAddress: server.address
    // The failure to show in the danger colour; empty while starting and while all is well.
    readonly property string errorText: importError !== "" ? importError : server.error
    readonly property bool importing: server.busy
    readonly property bool isOpen: _open
    // The masked link on review: the phone's while it waits, then the one being imported.
    readonly property string reviewedLink: server.waitingLink !== "" ? server.waitingLink
                                                                      : (importing ? _acceptedLink : "")
    property string _acceptedLink: ""
    readonly property alias server: server
    property string importError: ""
    property bool _open: true

    // The screen is over: "added" after an import, "" when the user left without one. Emitted once.
    signal finished(string result)

    objectName: "remoteImportScreen"
    title: "Отправить с телефона"
    onBack: close("")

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

    function _import(link) {
        if (!_open || !importer) {
            if (!importer)
                console.warn("zevi: the phone import has no importer")
            server.finishImport()
            return
        }
        importError = ""
        // The screen may be gone by the time the import ends: the controller's banner still shows.
        const stillOpen = () => { try { return screen.isOpen === true } catch (e) { return false } }
        Promise.resolve(importer(link)).then(outcome => {
            if (outcome.error) {
                if (stillOpen()) {
                    server.finishImport()
                    screen.importError = outcome.error
                }
                return
            }
            if (outcome.done)
                Shell.toast(stillOpen() ? screen : null, "Подписка добавлена")
            if (stillOpen())
                screen.close("added")
        })
    }

    function accept() {
        _acceptedLink = server.waitingLink
        server.acceptLink()
    }

    PhoneImportServer {
        id: server
        onLinkReceived: link => screen._import(link)
    }

    Component.onCompleted: server._start()
    Component.onDestruction: if (_open) { _open = false; server.stop() }
    StackView.onRemoved: close("")

    Flickable {
        id: scroller
        anchors.fill: parent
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
                visible: screen.pageAddress !== "" && screen.reviewedLink === ""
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
            AppCard {
                id: review
                objectName: "remoteImportReview"
                visible: screen.reviewedLink !== ""
                width: parent.width
                height: reviewColumn.implicitHeight + 40

                Column {
                    id: reviewColumn
                    width: parent.width
                    spacing: 8

                    AppText {
                        width: parent.width
                        textStyle: TextStyles.styleLabel
                        color: AppColors.text
                        wrapMode: Text.Wrap
                        text: "Телефон прислал ссылку"
                        Accessible.role: Accessible.Heading
                        Accessible.name: text
                    }
                    AppText {
                        objectName: "remoteImportLink"
                        width: parent.width
                        textStyle: TextStyles.styleMono
                        color: AppColors.text
                        wrapMode: Text.WrapAnywhere
                        text: screen.reviewedLink
                    }
                    AppText {
                        width: parent.width
                        textStyle: TextStyles.styleCaption
                        color: AppColors.muted
                        wrapMode: Text.Wrap
                        text: "Добавьте её, только если отправили её вы"
                    }
                    Item { width: 1; height: 8 }
                    PrimaryButton {
                        objectName: "remoteImportAccept"
                        width: parent.width
                        label: "Добавить"
                        loading: screen.importing
                        onTap: screen.accept()
                    }
                    PrimaryButton {
                        objectName: "remoteImportDecline"
                        width: parent.width
                        secondary: true
                        label: "Отмена"
                        enabled: !screen.importing
                        onTap: server.declineLink()
                    }
                }
            }
            AppText {
                objectName: "remoteImportExpired"
                visible: server.expired && screen.reviewedLink === ""
                width: parent.width
                textStyle: TextStyles.styleBody
                color: AppColors.muted
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.Wrap
                text: "Страница для телефона закрыта: прошло 10 минут"
            }
            Item { visible: restart.visible; width: 1; height: 16 }
            PrimaryButton {
                id: restart
                objectName: "remoteImportRestart"
                visible: server.expired && screen.reviewedLink === ""
                width: parent.width
                label: "Запустить снова"
                onTap: server._start()
            }
            Item { visible: (card.visible || review.visible) && error.visible; width: 1; height: 16 }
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
