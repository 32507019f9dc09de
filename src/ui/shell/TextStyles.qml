pragma Singleton
import QtQml

// The seven text styles; AppText applies one. `line` is the line height as a multiple of the size.
QtObject {
    readonly property var styleHeadline: ({ family: "Inter", size: 24, weight: 500, letterSpacing: -0.4, line: 1.3 })
    readonly property var styleTitle: ({ family: "Inter", size: 18, weight: 600, letterSpacing: -0.2, line: 1.4 })
    readonly property var styleLabel: ({ family: "Inter", size: 16, weight: 500, letterSpacing: -0.1, line: 1.4 })
    readonly property var styleBodyLarge: ({ family: "Inter", size: 16, weight: 400, letterSpacing: -0.1, line: 1.4 })
    readonly property var styleBody: ({ family: "Inter", size: 14, weight: 400, letterSpacing: 0, line: 1.45 })
    readonly property var styleCaption: ({ family: "Inter", size: 12, weight: 400, letterSpacing: 0, line: 1.45 })
    readonly property var styleMono: ({ family: "JetBrains Mono", size: 12, weight: 400, letterSpacing: 0, line: 1.4 })

    // A style as a font value, for controls that take a font rather than an AppText.
    function font(style) {
        return Qt.font({ family: style.family, pixelSize: style.size, weight: style.weight,
                         letterSpacing: style.letterSpacing })
    }
}
