pragma Singleton
import QtQuick

// The eleven colour roles of both themes. Screens read the live roles (AppColors.text, ...),
// which follow `isDark` with a 200 ms cross-fade, so a theme switch re-colours every page,
// sheet and banner at once.
Item {
    id: colors

    readonly property var light: ({
        background: "#F7F6F3", surface: "#FFFFFF", border: "#E6E4DF", text: "#191816",
        muted: "#6E6B65", accent: "#7C6233", onAccent: "#FFFFFF", danger: "#A5433F",
        highlight: "#F0EFEB", success: "#2B6E5F", warning: "#7C6233"
    })
    readonly property var dark: ({
        background: "#0B0B0C", surface: "#141416", border: "#242427", text: "#F4F3F0",
        muted: "#8F8D88", accent: "#C9A876", onAccent: "#14110B", danger: "#C4605B",
        highlight: "#1B1B1E", success: "#3D8B7A", warning: "#C9A876"
    })

    // Set by the shell from the theme setting and the desktop's preference.
    property bool isDark: false
    readonly property int fadeMs: 200

    // The set of the active theme, without the cross-fade.
    function of(context) {
        return isDark ? dark : light
    }

    property color background: light.background
    property color surface: light.surface
    property color border: light.border
    property color text: light.text
    property color muted: light.muted
    property color accent: light.accent
    property color onAccent: light.onAccent
    property color danger: light.danger
    property color highlight: light.highlight
    property color success: light.success
    property color warning: light.warning

    // Explicit animations rather than Behaviors: a singleton cannot hold deferred objects.
    // The targets are set here: bindings on them could still hold the previous set.
    onIsDarkChanged: {
        fade.stop()
        const set = isDark ? dark : light
        for (let i = 0; i < fade.animations.length; ++i)
            fade.animations[i].to = set[fade.animations[i].property]
        fade.start()
    }
    ParallelAnimation {
        id: fade
        ColorAnimation { target: colors; property: "background"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "surface"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "border"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "text"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "muted"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "accent"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "onAccent"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "danger"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "highlight"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "success"; duration: colors.fadeMs }
        ColorAnimation { target: colors; property: "warning"; duration: colors.fadeMs }
    }
}
