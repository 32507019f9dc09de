import QtQuick
import QtQuick.Controls.Basic
import QtTest
import Zevi

Item {
    id: root
    width: 600
    height: 400
    readonly property var testWindow: Window.window

    Component {
        id: appComponent
        ZeviApp { width: 480; height: 800 }
    }

    KeyboardNavigation { id: navigation; window: root.testWindow }
    SignalSpy { id: dismissals; target: navigation; signalName: "dismissRequested" }

    Row {
        x: 20
        y: 20
        spacing: 12
        RoundIconButton { id: first; iconName: "settings"; label: "Настройки" }
        RoundIconButton { id: second; iconName: "plus"; label: "Добавить подписку" }
        AppTextField { id: field; width: 160; text: "abc" }
    }
    PrimaryButton { id: below; x: 20; y: 120; width: 200; label: "Сохранить" }
    SignalSpy { id: secondTaps; target: second; signalName: "tap" }

    TestCase {
        name: "Shell"
        when: windowShown

        function test_theme_setting_picks_the_colours_with_a_fade() {
            const app = createTemporaryObject(appComponent, root, { themeSetting: "light" })
            compare(app.title, "zevi")
            tryCompare(AppColors, "background", Qt.color(AppColors.light.background), 1000)

            app.themeSetting = "dark"
            compare(AppColors.isDark, true)
            wait(80)
            // Part way through the cross-fade the colour is neither end.
            verify(!Qt.colorEqual(AppColors.background, AppColors.light.background))
            verify(!Qt.colorEqual(AppColors.background, AppColors.dark.background))
            tryVerify(() => Qt.colorEqual(AppColors.background, AppColors.dark.background), 1000)
            tryVerify(() => Qt.colorEqual(app.color, AppColors.dark.background), 1000)

            // Without a desktop preference, "system" is light.
            app.themeSetting = "system"
            compare(DesktopColorScheme.dark, false)
            compare(AppColors.isDark, false)
            tryVerify(() => Qt.colorEqual(AppColors.text, AppColors.light.text), 1000)
        }

        // WCAG 2.1 non-text contrast: outlines of controls and focus rings against the page and cards.
        function luminance(colour) {
            const linear = v => v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4)
            return 0.2126 * linear(colour.r) + 0.7152 * linear(colour.g) + 0.0722 * linear(colour.b)
        }
        function contrast(a, b) {
            const x = luminance(a), y = luminance(b)
            return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
        }
        function test_outlines_and_focus_rings_keep_three_to_one_data() {
            return [{ tag: "light", set: AppColors.light }, { tag: "dark", set: AppColors.dark }]
        }
        function test_outlines_and_focus_rings_keep_three_to_one(data) {
            const colours = {}
            for (const role in data.set)
                colours[role] = Qt.color(data.set[role])
            const theme = AppTheme.buildTheme(colours)
            for (const backdrop of [colours.background, colours.surface]) {
                verify(contrast(theme.controlOutline, backdrop) >= 3, "outline " + contrast(theme.controlOutline, backdrop))
                verify(contrast(theme.focus, backdrop) >= 3, "focus " + contrast(theme.focus, backdrop))
            }
        }

        function test_escape_closes_an_open_sheet_before_the_page() {
            dismissals.clear()
            keyClick(Qt.Key_Escape)
            compare(dismissals.count, 1)

            let answered = false
            Shell.askText(root, "Название", "").then(() => answered = true)
            wait(250)
            keyClick(Qt.Key_Escape)
            tryVerify(() => answered, 1000)
            compare(dismissals.count, 1)
        }

        function test_arrow_keys_move_focus_and_enter_activates() {
            first.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(second.activeFocus)
            keyClick(Qt.Key_Return)
            compare(secondTaps.count, 1)
            keyClick(Qt.Key_Enter)
            compare(secondTaps.count, 2)

            keyClick(Qt.Key_Down)
            verify(below.activeFocus)
            keyClick(Qt.Key_Up)
            verify(first.activeFocus || second.activeFocus)

            keyClick(Qt.Key_Left)
            verify(first.activeFocus)

            // Inside a text field the arrows move the cursor, not the focus.
            field.forceActiveFocus()
            field.cursorPosition = 0
            keyClick(Qt.Key_Right)
            verify(field.activeFocus)
            compare(field.cursorPosition, 1)
        }
    }
}
