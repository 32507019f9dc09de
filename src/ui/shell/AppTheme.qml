pragma Singleton
import QtQuick

// The look of the standard controls for one colour set. `current` is built from the live
// (cross-fading) colours; the themed controls (AppSwitch, AppTextField, AppSheet, AppDialog,
// AppProgressBar, Spinner) and the window palette read it.
QtObject {
    function buildTheme(c) {
        return {
            fontFamily: "Inter",
            background: c.background,
            splash: "transparent",
            hover: c.highlight,
            // Focus rings and the outlines of controls keep 3:1 against the page (WCAG non-text).
            focus: c.accent,
            controlOutline: mix(c.border, c.muted, 0.75),
            divider: c.border,
            colorScheme: {
                primary: c.accent, secondary: c.accent, onPrimary: c.onAccent, onSecondary: c.onAccent,
                onError: c.onAccent, error: c.danger, surface: c.surface, onSurface: c.text, outline: c.border
            },
            textRoles: {
                titleLarge: { style: TextStyles.styleTitle, color: c.text },
                titleMedium: { style: TextStyles.styleLabel, color: c.text },
                bodyLarge: { style: TextStyles.styleBodyLarge, color: c.text },
                bodyMedium: { style: TextStyles.styleBody, color: c.text },
                bodySmall: { style: TextStyles.styleCaption, color: c.muted },
                labelLarge: { style: TextStyles.styleLabel, color: c.text }
            },
            appBar: { background: c.background, foreground: c.text, titleStyle: TextStyles.styleTitle },
            switchThumbOn: c.onAccent, switchThumbOff: c.muted,
            switchTrackOn: c.accent, switchTrackOff: c.background,
            switchOutlineOn: c.accent, switchOutlineOff: c.border, switchOutlineWidth: 1,
            fieldFill: c.surface, fieldInset: 16, fieldPlaceholder: c.muted,
            fieldOutline: c.border, fieldOutlineFocused: c.accent, fieldRadius: AppRadii.cardAll,
            cursor: c.accent, selection: Qt.alpha(c.accent, 0.30),
            sheetFill: c.surface, sheetRadius: AppRadii.sheetTop,
            dialogFill: c.surface, dialogOutline: c.border, dialogRadius: AppRadii.cardAll,
            snackFill: c.surface, snackText: c.text, snackOutline: c.border, snackRadius: AppRadii.cardAll,
            progress: c.accent, progressTrack: c.border
        }
    }

    function mix(from, to, amount) {
        return Qt.rgba(from.r + (to.r - from.r) * amount, from.g + (to.g - from.g) * amount,
                       from.b + (to.b - from.b) * amount, 1)
    }

    readonly property var current: buildTheme(AppColors)
    // Behind sheets and dialogs: darker in the dark theme, where 40 % barely shows on the page.
    readonly property color scrim: Qt.rgba(0, 0, 0, AppColors.isDark ? 0.66 : 0.4)
}
