pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import Zevi

// Wraps the page stack and draws the service's current notification as a banner above every
// page, sheet and dialog. A new notification, even with the same text, replaces the banner with
// a cross-slide; hiding slides it away.
Item {
    id: host
    // A NotificationService: showing, kind, message, actionLabel, serial, hide(), triggerAction().
    property NotificationService service: null
    default property alias content: holder.data
    // The banner on screen, or null; one that is leaving no longer counts.
    property Banner banner: null
    property int shownSerial: -1
    property int liveBanners: 0

    readonly property int slideMs: 200

    function sync() {
        const wanted = service !== null && service.showing
        if (banner && (!wanted || service.serial !== shownSerial)) {
            banner.leave()
            banner = null
            shownSerial = -1
        }
        if (wanted && !banner) {
            banner = bannerComponent.createObject(layer.contentItem, {
                kind: service.kind, message: service.message, actionLabel: service.actionLabel
            })
            shownSerial = service.serial
        }
    }

    onServiceChanged: sync()
    Connections {
        target: host.service
        function onChanged() { host.sync() }
    }

    Item {
        id: holder
        anchors.fill: parent
    }

    // A popup of its own, stacked above the sheets and dialogs, that covers only the banner.
    Popup {
        id: layer
        parent: Overlay.overlay
        z: 1000
        modal: false
        focus: false
        closePolicy: Popup.NoAutoClose
        padding: 0
        background: null
        contentItem: Item {}
        visible: host.liveBanners > 0
        width: parent ? Math.min(520, parent.width - 24) : 520
        x: parent ? (parent.width - width) / 2 : 12
        y: 62
        height: contentItem.childrenRect.height
    }

    component Banner: Item {
        id: banner
        property int kind: 0
        property string message
        property string actionLabel
        property bool leaving: false
        // -0.25 .. 0: the slide from a quarter of the banner's height above its place.
        property real slide: -0.25
        property real dragOffset: 0

        readonly property color kindColor: kind === 2 ? AppColors.danger : kind === 1 ? AppColors.warning : AppColors.success
        readonly property string kindIcon: kind === 2 ? "circle-x" : kind === 1 ? "triangle-alert" : "circle-check"

        objectName: "banner"
        width: parent ? parent.width : 0
        height: card.height
        opacity: 0
        transform: Translate { y: banner.slide * banner.height + banner.dragOffset }

        Accessible.role: Accessible.AlertMessage
        Accessible.name: message

        function leave() {
            leaving = true
            enterAnimation.stop()
            leaveAnimation.start()
        }

        Component.onCompleted: {
            host.liveBanners += 1
            enterAnimation.start()
        }
        Component.onDestruction: host.liveBanners -= 1

        ParallelAnimation {
            id: enterAnimation
            NumberAnimation { target: banner; property: "opacity"; to: 1; duration: host.slideMs; easing.type: Easing.OutCubic }
            NumberAnimation { target: banner; property: "slide"; to: 0; duration: host.slideMs; easing.type: Easing.OutCubic }
        }
        SequentialAnimation {
            id: leaveAnimation
            ParallelAnimation {
                NumberAnimation { target: banner; property: "opacity"; to: 0; duration: host.slideMs; easing.type: Easing.OutCubic }
                NumberAnimation { target: banner; property: "slide"; to: -0.25; duration: host.slideMs; easing.type: Easing.OutCubic }
            }
            ScriptAction { script: banner.destroy() }
        }
        NumberAnimation {
            id: settleAnimation
            target: banner; property: "dragOffset"; to: 0; duration: 150; easing.type: Easing.OutCubic
        }

        SoftShadow {
            width: card.width
            height: card.height
        }
        Rectangle {
            id: card
            width: parent.width
            height: Math.max(row.implicitHeight, 44)
            color: AppColors.surface
            border.width: 1
            border.color: AppColors.border
            radius: AppRadii.cardAll
            clip: true

            // Swiping up dismisses; a short pull springs back.
            DragHandler {
                id: swipe
                enabled: !banner.leaving
                target: null
                xAxis.enabled: false
                property real startOffset: 0
                onActiveChanged: {
                    if (active) {
                        settleAnimation.stop()
                        return
                    }
                    if (banner.dragOffset < -card.height * 0.3) {
                        if (host.service && host.banner === banner)
                            host.service.hide()
                    } else {
                        settleAnimation.start()
                    }
                }
                onTranslationChanged: if (active) banner.dragOffset = Math.min(0, translation.y)
            }

            // The stripe follows the card's rounded corners.
            Item {
                width: 3
                height: parent.height
                clip: true
                Rectangle {
                    width: 2 * AppRadii.cardAll
                    height: parent.height
                    radius: AppRadii.cardAll
                    color: banner.kindColor
                }
            }

            Row {
                id: row
                x: 3 + 12
                width: parent.width - x - 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0

                Icon {
                    name: banner.kindIcon
                    size: 18
                    color: banner.kindColor
                    anchors.verticalCenter: parent.verticalCenter
                }
                Item { width: 12; height: 1 }
                AppText {
                    id: messageText
                    width: row.width - 18 - 12 - (action.visible ? action.width + 8 : 0)
                    topPadding: 12
                    bottomPadding: 12
                    anchors.verticalCenter: parent.verticalCenter
                    textStyle: TextStyles.styleBody
                    text: banner.message
                    color: AppColors.text
                    wrapMode: Text.Wrap
                }
                Item { visible: action.visible; width: 8; height: 1 }
                AbstractButton {
                    id: action
                    objectName: "bannerAction"
                    visible: banner.actionLabel !== ""
                    enabled: !banner.leaving
                    anchors.verticalCenter: parent.verticalCenter
                    padding: 4
                    focusPolicy: Qt.NoFocus
                    Accessible.role: Accessible.Button
                    Accessible.name: banner.actionLabel
                    contentItem: AppText {
                        textStyle: TextStyles.styleBody
                        font.weight: 500
                        text: banner.actionLabel
                        color: AppColors.accent
                    }
                    background: Rectangle {
                        radius: 8
                        color: action.down || action.hovered ? AppColors.highlight : "transparent"
                    }
                    // The service hides first, then runs the action.
                    onClicked: if (host.service && host.banner === banner) host.service.triggerAction()
                }
            }
        }
    }

    Component {
        id: bannerComponent
        Banner {}
    }
}
