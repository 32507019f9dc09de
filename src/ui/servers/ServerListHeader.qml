import QtQuick

// ServerList's header: the remote cards above the subscriptions, inset like the rows. A file of
// its own because Qt 6.4's ListView makes its header in a context of its own, which the bound
// components of ServerList refuse. It reaches the list through the view it heads.
Item {
    id: header
    // The ServerList; untyped, as Qt 6.4 has no type assertion to narrow the view's parent.
    readonly property var list: ListView.view ? ListView.view.parent : null
    x: list ? list.leftInset : 0
    width: list ? list.rowWidth : 0
    height: cards.item ? cards.height : 0

    ComponentSlot {
        id: cards
        width: parent.width
        fillWidth: true
        component: header.list ? header.list.remoteCards : null
    }
}
