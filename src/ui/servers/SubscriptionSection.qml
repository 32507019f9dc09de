import QtQuick
import Zevi

// The top of a subscription's card: the header, and when expanded the traffic strip, the
// provider's banner and the announcement. The server rows follow as their own list rows.
Column {
    id: section
    // The list model's section data (ServerListModel "header" role).
    property sectionHeader header
    property bool busy: false
    property bool pinging: false
    readonly property bool expanded: header.expanded === true
    readonly property bool manual: header.manual === true
    signal toggle()
    signal refresh()
    signal check()
    signal openProfile()

    // Header: chevron, title and summary, refresh, latency check, profile.
    Item {
        width: section.width
        height: headerRow.implicitHeight + 16
        Row {
            id: headerRow
            x: 4
            y: 8
            width: parent.width - 8
            IconAction {
                id: chevron
                objectName: "collapse"
                iconName: section.expanded ? "chevron-down" : "chevron-right"
                label: section.expanded ? "Свернуть" : "Развернуть"
                onTap: section.toggle()
            }
            Column {
                width: headerRow.width - chevron.width - trailing.width
                anchors.verticalCenter: parent.verticalCenter
                AppText {
                    width: parent.width
                    textStyle: TextStyles.styleTitle
                    text: section.header.title || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                AppText {
                    objectName: "summary"
                    width: parent.width
                    textStyle: TextStyles.styleCaption
                    font.pixelSize: 11
                    color: AppColors.muted
                    text: section.header.summary || ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
            Row {
                id: trailing
                Item {
                    visible: !section.manual && section.busy
                    objectName: "refreshSpinner"
                    width: 40
                    height: 40
                    Spinner { anchors.centerIn: parent; width: 16; height: 16; strokeWidth: 1.5 }
                }
                IconAction {
                    objectName: "refresh"
                    visible: !section.manual && !section.busy
                    iconName: "refresh-cw"
                    label: "Обновить подписку"
                    onTap: section.refresh()
                }
                Item {
                    visible: section.pinging
                    objectName: "checkSpinner"
                    width: 40
                    height: 40
                    Spinner { anchors.centerIn: parent; width: 16; height: 16; strokeWidth: 1.5 }
                }
                IconAction {
                    objectName: "check"
                    visible: !section.pinging
                    iconName: "activity"
                    label: "Проверить серверы"
                    onTap: section.check()
                }
                IconAction {
                    objectName: "profile"
                    visible: !section.manual
                    iconName: "user-round"
                    label: "Подписка"
                    onTap: section.openProfile()
                }
            }
        }
    }

    // Traffic and expiry.
    Rectangle {
        objectName: "infoBar"
        visible: section.expanded && !section.manual
        width: section.width
        height: infoRow.implicitHeight + 4
        color: Qt.alpha(AppColors.background, 0.5)
        Row {
            id: infoRow
            x: 4
            y: 2
            width: parent.width - 8
            IconAction {
                id: about
                iconName: "info"
                label: "О подписке"
                onTap: section.openProfile()
            }
            Rectangle {
                id: bar
                width: infoRow.width - about.width - 12 - expiry.width - supportSlot.width
                height: 24
                anchors.verticalCenter: parent.verticalCenter
                radius: 12
                color: "transparent"
                border.width: 1
                border.color: AppColors.border
                clip: true
                Rectangle {
                    objectName: "usedFill"
                    width: parent.width * (section.header.usedFraction || 0)
                    height: parent.height
                    radius: 12
                    color: Qt.alpha(AppColors.accent, 0.28)
                    visible: width > 0
                }
                AppText {
                    objectName: "traffic"
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    textStyle: TextStyles.styleMono
                    font.pixelSize: 11
                    fontSizeMode: Text.HorizontalFit
                    minimumPixelSize: 7
                    horizontalAlignment: Text.AlignHCenter
                    maximumLineCount: 1
                    text: section.header.traffic || ""
                }
            }
            Item { width: 12; height: 1 }
            AppText {
                id: expiry
                objectName: "expiry"
                anchors.verticalCenter: parent.verticalCenter
                textStyle: TextStyles.styleCaption
                color: section.header.expired ? AppColors.danger : AppColors.text
                text: section.header.expiry || ""
            }
            Item {
                id: supportSlot
                width: support.visible ? support.width : 12
                height: 40
                IconAction {
                    id: support
                    visible: (section.header.supportUrl || "") !== ""
                    iconName: "life-buoy"
                    label: "Поддержка"
                    onTap: Qt.openUrlExternally(section.header.supportUrl)
                }
            }
        }
    }

    // The provider's message.
    Item {
        objectName: "providerBanner"
        visible: section.expanded && section.header.banner === true
        width: section.width
        height: visible ? bannerColumn.implicitHeight + 8 : 0
        Column {
            id: bannerColumn
            x: 12
            width: parent.width - 24
            spacing: 4
            Rectangle {
                id: infoBox
                objectName: "bannerBox"
                visible: section.header.bannerHasInfo === true
                width: parent.width
                height: boxColumn.implicitHeight + 24
                radius: 16
                color: boxArea.pressed && section.header.bannerTappable ? AppColors.highlight : "transparent"
                border.width: 1
                border.color: section.header.bannerFrame ? section.header.bannerFrame : AppColors.accent
                Column {
                    id: boxColumn
                    x: 12
                    y: 12
                    width: parent.width - 24
                    spacing: 6
                    AppText {
                        width: parent.width
                        textStyle: TextStyles.styleBody
                        text: section.header.bannerInfo || ""
                        wrapMode: Text.Wrap
                    }
                    AppText {
                        visible: section.header.bannerHasLink === true
                        textStyle: TextStyles.styleBody
                        color: AppColors.accent
                        text: section.header.bannerButton || ""
                    }
                }
                MouseArea {
                    id: boxArea
                    anchors.fill: parent
                    enabled: section.header.bannerTappable === true
                    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                    onClicked: Qt.openUrlExternally(section.header.bannerLink)
                }
            }
            AppText {
                objectName: "premium"
                visible: (section.header.premiumUrl || "") !== ""
                textStyle: TextStyles.styleBody
                color: AppColors.accent
                text: "Премиум"
                topPadding: 4
                bottomPadding: 4
                MouseArea {
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: Qt.openUrlExternally(section.header.premiumUrl)
                }
            }
        }
    }

    // The provider's announcement.
    Item {
        objectName: "announcement"
        visible: section.expanded && (section.header.announcement || "") !== ""
        width: section.width
        height: visible ? announcementText.implicitHeight + 20 : 0
        AppText {
            id: announcementText
            x: 16
            y: 8
            width: parent.width - 32
            textStyle: TextStyles.styleCaption
            color: AppColors.muted
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: section.header.announcement || ""
        }
        Rectangle {
            anchors.bottom: parent.bottom
            width: parent.width
            height: 0.5
            color: AppColors.border
        }
    }
}
