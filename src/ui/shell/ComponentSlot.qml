import QtQuick

// Shows one object of `component` where a Loader would, for the components of a file marked
// `pragma ComponentBehavior: Bound`: Qt 6.4's Loader makes its object in a context of its own and
// so refuses those. The object is made in its component's own context, at once or, with
// `asynchronous`, over the coming frames; it fills the slot (`fill`), takes the slot's width and
// gives it its height (`fillWidth`, what a Loader of set width does), or gives the slot its size.
FocusScope {
    id: slot
    property Component component: null
    property bool asynchronous: false
    property bool fill: false
    property bool fillWidth: false
    readonly property Item item: _item
    property Item _item: null
    property var _incubator: null
    property bool _complete: false
    // The current component's object is there.
    signal loaded()

    implicitWidth: _item && !fill && !fillWidth ? _item.width : 0
    implicitHeight: _item && !fill ? _item.height : 0

    function _show(made) {
        _incubator = null
        if (fill || fillWidth)
            made.width = Qt.binding(() => slot.width)
        if (fill)
            made.height = Qt.binding(() => slot.height)
        _item = made
        loaded()
    }

    function _make() {
        // An incubation still running is dropped when it ends.
        _incubator = null
        if (_item) {
            const old = _item
            _item = null
            old.visible = false
            old.destroy()
        }
        // A component whose file is being torn down can no longer make anything.
        if (!component || component.status !== Component.Ready)
            return
        // Made at the slot's width, so that it is not first laid out at its own.
        const initial = fill || fillWidth ? { width: slot.width } : {}
        const incubator = component.incubateObject(slot, initial, asynchronous ? Qt.Asynchronous : Qt.Synchronous)
        if (incubator.status === Component.Ready) {
            _show(incubator.object)
            return
        }
        _incubator = incubator
        incubator.onStatusChanged = status => {
            if (status !== Component.Ready)
                return
            if (slot._incubator === incubator)
                slot._show(incubator.object)
            else
                incubator.object.destroy()
        }
    }

    onComponentChanged: if (_complete) _make()
    Component.onCompleted: {
        _complete = true
        _make()
    }
}
