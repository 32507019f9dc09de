import QtQuick

// A server's latency: "…" while measuring, "—" unmeasured, "н/д" without an answer.
AppText {
    // Milliseconds; undefined when not measured.
    property var latency
    property bool measuring: false
    readonly property bool failed: !measuring && latency !== undefined && latency !== null && latency < 0

    textStyle: TextStyles.styleMono
    color: failed ? AppColors.danger : AppColors.muted
    text: measuring ? "…"
        : (latency === undefined || latency === null) ? "—"
        : latency < 0 ? "н/д" : latency + " мс"
}
