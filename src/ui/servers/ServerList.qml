pragma ComponentBehavior: Bound
import QtQuick
import Zevi
import QtQuick.Controls.Basic
import Qt.labs.qmlmodels

// The scrolling list of subscriptions and their servers, under a slot for the remote cards.
// Everything shown comes from `controller`; rows are a C++ model, so thousands of servers
// scroll smoothly and a new latency redraws only its own row. Pulling down past the top
// refreshes every subscription.
Item {
    id: list
    // The AppController.
    property AppController controller: null
    property real topInset: 0
    property real bottomInset: 0
    property real leftInset: 0
    property real rightInset: 0
    // The width of a row between the insets.
    readonly property real rowWidth: view.width - leftInset - rightInset
    // Shown above the subscriptions (the remote cards); nothing by default.
    property Component remoteCards: null
    property bool refreshing: false
    // Turned on just after the list is made, so that the rows beyond its edges come later.
    property bool _shown: false
    readonly property alias view: view
    readonly property alias actions: actions
    // The profile screen's "add" action; the dashboard hands it on to the add sheet.
    signal addSubscriptionRequested()

    function navigator() {
        return Shell.navigatorKey ? Shell.navigatorKey.navigator : null
    }

    function refreshAll() {
        if (refreshing)
            return
        refreshing = true
        actions.refreshAll().then(() => { list.refreshing = false })
    }

    function openProfile() {
        const stack = navigator()
        if (stack)
            stack.push(profileScreen, {
                controller: list.controller,
                addSubscription: () => list.addSubscriptionRequested()
            })
    }

    // The editor, or the details when the provider hides server settings.
    function openServer(subscriptionId, serverId) {
        if (actions.settingsHidden(subscriptionId)) {
            showDetails(subscriptionId, serverId)
            return
        }
        const stack = navigator()
        if (stack)
            stack.push(editorScreen, { controller: list.controller, subscriptionId: subscriptionId, serverId: serverId })
    }

    function showDetails(subscriptionId, serverId) {
        const window = Windows.windowOf(list)
        const sheet = detailsSheet.createObject(window ? window.contentItem : list, {
            actions: actions, subscriptionId: subscriptionId, serverId: serverId
        })
        sheet.closed.connect(() => { if (sheet) sheet.destroy() })
        sheet.open()
        return sheet
    }

    Component.onCompleted: {
        // Qt 6.4's types declare callLater a property, which qmllint refuses to call directly.
        const callLater = Qt.callLater
        callLater(() => { list._shown = true })
    }

    ServerActions {
        id: actions
        controller: list.controller
    }

    // A row's place in its subscription's card: the card's slice behind the row's content, and
    // the gap after the card's last row. The row places and sizes it.
    component CardSlot: Item {
        id: slot
        property bool roundTop: false
        property bool roundBottom: false
        default property alias content: body.data
        height: body.height + (roundBottom ? 12 : 0)

        CardSlice {
            width: parent.width
            height: body.height
            roundTop: slot.roundTop
            roundBottom: slot.roundBottom
        }
        Item {
            id: body
            x: 0.5
            width: parent.width - 1
            height: childrenRect.height
        }
    }

    Component { id: profileScreen; ProfileScreen {} }
    Component { id: editorScreen; ServerEditorScreen {} }
    Component { id: detailsSheet; ServerDetailsSheet {} }

    ListView {
        id: view
        anchors.fill: parent
        topMargin: list.topInset
        bottomMargin: list.bottomInset
        clip: true
        reuseItems: true
        // Rows beyond the edges are made ahead for scrolling.
        cacheBuffer: list._shown ? 600 : 0
        // No current row: the view would make it at once rather than over the next frames.
        currentIndex: -1
        flickableDirection: Flickable.VerticalFlick
        boundsBehavior: Flickable.DragOverBounds
        model: ServerListModel {
            id: rows
            controller: list.controller
        }
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        onDragEnded: if (verticalOvershoot < -72) list.refreshAll()

        header: Qt.createComponent("ServerListHeader.qml")

        // One delegate per kind of row, so that a row is whole when it is made: a row made over
        // several frames (while the list itself is made asynchronously) has its height from
        // the start.
        delegate: DelegateChooser {
            role: "section"
            DelegateChoice {
                roleValue: true
                CardSlot {
                    id: sectionSlot
                    required property sectionHeader header
                    required property string subscriptionId
                    required property bool lastInSection
                    x: list.leftInset
                    width: list.rowWidth
                    roundTop: true
                    roundBottom: lastInSection
                    SubscriptionSection {
                        width: parent.width
                        header: sectionSlot.header
                        busy: list.controller ? list.controller.busy : false
                        pinging: list.controller ? list.controller.pinging : false
                        onToggle: list.actions.toggleCollapsed(sectionSlot.subscriptionId)
                        onRefresh: list.actions.updateSubscription(sectionSlot.subscriptionId)
                        onCheck: list.actions.pingAll()
                        onOpenProfile: list.openProfile()
                    }
                }
            }
            DelegateChoice {
                roleValue: false
                CardSlot {
                    id: serverSlot
                    required property string subscriptionId
                    required property string serverId
                    required property bool lastInSection
                    required property bool firstServer
                    required property string name
                    required property string details
                    required property string countryCode
                    // A number, or undefined before the first measurement.
                    required property var latency
                    required property bool measuring
                    required property bool selected
                    x: list.leftInset
                    width: list.rowWidth
                    roundBottom: lastInSection
                    ServerRow {
                        width: parent.width
                        roundBottom: serverSlot.lastInSection
                        name: serverSlot.name
                        details: serverSlot.details
                        countryCode: serverSlot.countryCode
                        latency: serverSlot.latency
                        measuring: serverSlot.measuring
                        selected: serverSlot.selected
                        onClicked: list.actions.select(serverSlot.subscriptionId, serverSlot.serverId)
                        onOpenSettings: list.openServer(serverSlot.subscriptionId, serverSlot.serverId)
                    }
                    Rectangle {
                        visible: !serverSlot.firstServer
                        x: 64
                        width: parent.width - 64
                        height: 0.5
                        color: AppColors.border
                    }
                }
            }
        }
    }

    // Pull-to-refresh: follows the pull, turns while the refresh runs.
    Rectangle {
        id: pull
        readonly property real pulled: Math.min(-view.verticalOvershoot, 96)
        visible: list.refreshing || pulled > 8
        width: 36
        height: 36
        radius: 18
        x: (list.width - width) / 2
        y: list.topInset + (list.refreshing ? 16 : pulled / 2 - 18)
        color: AppColors.background
        border.width: 1
        border.color: AppColors.border
        Spinner {
            anchors.centerIn: parent
            width: 20
            height: 20
            strokeWidth: 2
            color: AppColors.accent
            running: list.refreshing
            rotation: list.refreshing ? 0 : pull.pulled / 96 * 360
        }
    }
}
