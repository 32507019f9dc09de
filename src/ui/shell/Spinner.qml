import QtQuick

// A small turning arc for work in progress.
Canvas {
    id: spinner
    property color color: AppColors.accent
    property real strokeWidth: 1.5
    property bool running: visible
    // Moved by the animation below, from 0.
    property real angle

    implicitWidth: 16
    implicitHeight: 16
    onColorChanged: requestPaint()
    onAngleChanged: requestPaint()

    NumberAnimation on angle {
        from: 0; to: 2 * Math.PI; duration: 900; loops: Animation.Infinite; running: spinner.running
    }

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const r = Math.min(width, height) / 2 - strokeWidth
        ctx.lineWidth = strokeWidth
        ctx.lineCap = "round"
        ctx.strokeStyle = color
        ctx.beginPath()
        ctx.arc(width / 2, height / 2, r, angle, angle + Math.PI * 1.4)
        ctx.stroke()
    }
}
