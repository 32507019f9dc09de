pragma Singleton
import QtQuick
import Zevi

// The functions screens call with their context: toast, askText, pickOption, confirm. The sheets
// and dialogs open in the window that shows the context (the shell's window when none is given)
// and answer through promises: null means dismissed.
QtObject {
    id: shell
    // The shell window, registered by ZeviApp: dialogs can be opened from anywhere through it.
    property var navigatorKey: null

    property Component askTextSheet: Component { AskTextSheet {} }
    property Component pickOptionSheet: Component { PickOptionSheet {} }
    property Component confirmDialog: Component { ConfirmDialog {} }

    function windowFor(context) {
        const found = context ? Windows.windowOf(context) : null
        return found ? found : navigatorKey
    }

    function toast(context, message, isError) {
        const window = windowFor(context)
        Toasts.show(window ? window.notifications : null, message, isError === true)
    }

    function _open(component, context, properties) {
        const window = windowFor(context)
        return new Promise((resolve, reject) => {
            if (!window) {
                resolve(null)
                return
            }
            const popup = component.createObject(window.contentItem, properties)
            popup.finished.connect(result => {
                resolve(result)
                popup.destroy()
            })
            popup.open()
        })
    }

    function askText(context, title, initial, hint, keyboard, multiline) {
        return _open(askTextSheet, context, {
            title: title, initial: initial || "", hint: hint || "", keyboard: keyboard || "",
            multiline: multiline === true
        })
    }

    // `options` is an object (keys in insertion order) or an array of [key, label] pairs.
    function pickOption(context, title, options, current) {
        const pairs = Array.isArray(options) ? options : Object.keys(options).map(key => [key, options[key]])
        return _open(pickOptionSheet, context, {
            title: title, options: pairs, current: current === undefined ? null : current
        })
    }

    function confirm(context) {
        return _open(confirmDialog, context, {}).then(result => result === true)
    }
}
