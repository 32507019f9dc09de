import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Controls
import QtTest
import Zevi

Item {
    id: root
    width: 800
    height: 600
    readonly property Item overlay: Overlay.overlay

    TestCase {
        name: "Sheets"
        when: windowShown

        // Opens with `open`, lets the sheet settle, runs `act`, and returns what the promise gave.
        function answer(open, act) {
            let settled = false
            let result
            open().then(value => { result = value; settled = true })
            wait(250)
            act()
            tryVerify(() => settled, 2000)
            wait(200)  // the sheet's closing transition
            return result
        }

        function test_askText_answers_trimmed_text_or_null_data() {
            return [
                { tag: "blanks around", initial: "  abc  ", multiline: false, edit: null, expected: "abc" },
                { tag: "several lines", initial: "\n abc \n\t", multiline: true, edit: null, expected: "abc" },
                { tag: "emptied", initial: "abc", multiline: false, edit: "clear", expected: "" },
                { tag: "typed", initial: "", multiline: false, edit: "type", expected: "ab" },
                { tag: "dismissed", initial: "abc", multiline: false, edit: "escape", expected: null },
            ]
        }

        function test_askText_answers_trimmed_text_or_null(data) {
            const result = answer(() => Shell.askText(root, "Название", data.initial, "Подсказка", "", data.multiline), () => {
                const field = findChild(root.overlay, "askTextField")
                verify(field !== null)
                if (data.edit === "escape") {
                    keyClick(Qt.Key_Escape)
                    return
                }
                if (data.edit === "clear") {
                    field.selectAll()
                    keyClick(Qt.Key_Delete)
                    compare(field.text, "")
                } else if (data.edit === "type") {
                    keyClick(Qt.Key_Space)
                    keyClick(Qt.Key_A)
                    keyClick(Qt.Key_B)
                    keyClick(Qt.Key_Space)
                }
                mouseClick(findChild(root.overlay, "askTextSave"))
            })
            verify(result === data.expected, "got " + JSON.stringify(result))
        }

        function test_pickOption_checks_only_the_current_key_data() {
            return [
                { tag: "current matches", current: "proxy", checked: "proxy" },
                { tag: "current matches no key", current: "socks", checked: null },
                { tag: "no current", current: undefined, checked: null },
            ]
        }

        function test_pickOption_checks_only_the_current_key(data) {
            const options = { vpn: "VPN (TUN)", proxy: "Системный прокси", off: "Выключено" }
            const result = answer(() => Shell.pickOption(root, "Режим", options, data.current), () => {
                for (const key of ["vpn", "proxy", "off"]) {
                    const row = findChild(root.overlay, "option_" + key)
                    verify(row !== null, key)
                    compare(findChild(row, "check").visible, key === data.checked, key)
                }
                mouseClick(findChild(root.overlay, "option_off"))
            })
            compare(result, "off")
        }

        function test_pickOption_dismissed_answers_null() {
            const result = answer(() => Shell.pickOption(root, "Режим", [["a", "А"], ["b", "Б"]], "a"),
                                  () => keyClick(Qt.Key_Escape))
            verify(result === null)
        }

        function test_confirm_is_yes_only_for_delete_data() {
            return [
                { tag: "delete", act: () => mouseClick(findChild(root.overlay, "confirmDelete")), expected: true },
                { tag: "cancel", act: () => mouseClick(findChild(root.overlay, "confirmCancel")), expected: false },
                { tag: "escape", act: () => keyClick(Qt.Key_Escape), expected: false },
                { tag: "outside", act: () => mouseClick(root, 5, 5), expected: false },
            ]
        }

        function test_confirm_is_yes_only_for_delete(data) {
            const result = answer(() => Shell.confirm(root), data.act)
            compare(result, data.expected)
        }
    }
}
