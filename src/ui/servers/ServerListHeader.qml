import QtQuick

// ServerList's header: the remote cards above the subscriptions, inset like the rows. It reaches
// the list through the view it heads, untyped: nothing else links the two.
Item {
    id: header
    readonly property var list: ListView.view ? ListView.view.parent : null
    x: list ? list.leftInset : 0
    width: list ? ListView.view.width - list.leftInset - list.rightInset : 0
    height: cards.item ? cards.height : 0
    ComponentSlot {
        id: cards
        width: parent.width
        component: header.list ? header.list.remoteCards : null
    }
}
