import QtQuick

// Where a Loader would show one object of `component`, for the components of a file marked
// `pragma ComponentBehavior: Bound`: Qt 6.4's Loader makes them in a context of its own and so
// refuses them. The object is made in its component's context and the slot takes its size.
FocusScope {
    id: slot
    property Component component: null
    readonly property Item item: _item
    property Item _item: null

    implicitWidth: _item ? _item.width : 0
    implicitHeight: _item ? _item.height : 0

    Repeater {
        model: slot.component ? 1 : 0
        delegate: slot.component
        onItemAdded: (index, made) => slot._item = made
        onItemRemoved: (index, made) => {
            if (slot._item === made)
                slot._item = null
        }
    }
}
