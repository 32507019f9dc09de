import QtQuick

// The power button's ring: a thin circle, and while busy a quarter arc at `progress` of a turn.
Canvas {
    id: ring
    property color ringColor: AppColors.border
    property color arcColor: AppColors.accent
    property bool spinning: false
    property real progress: 0

    onRingColorChanged: requestPaint()
    onArcColorChanged: requestPaint()
    onSpinningChanged: requestPaint()
    onProgressChanged: if (spinning) requestPaint()

    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const c = width / 2
        const r = width / 2 - 1
        ctx.lineWidth = 1
        ctx.strokeStyle = ringColor
        ctx.beginPath()
        ctx.arc(c, c, r, 0, 2 * Math.PI)
        ctx.stroke()
        if (!spinning)
            return
        const start = progress * 2 * Math.PI - Math.PI / 2
        ctx.lineWidth = 2
        ctx.lineCap = "round"
        ctx.strokeStyle = arcColor
        ctx.beginPath()
        ctx.arc(c, c, r, start, start + Math.PI / 2)
        ctx.stroke()
    }
}
