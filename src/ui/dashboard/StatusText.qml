import QtQuick
import Zevi

// The connection's state in words, and under it the one line that matters most: the failure,
// the time connected, the hint to add a subscription, or the chosen server.
Column {
    id: status
    property AppController controller: null
    property bool large: false
    property bool empty: false
    // Milliseconds since the epoch; the dashboard's tick moves it.
    property double now: Date.now()

    readonly property string stateName: controller ? controller.state : "idle"
    // With no servers at all nothing can be connected: the empty rules win.
    readonly property bool connected: !empty && stateName === "connected"
    readonly property string headline: empty ? "Нет подписки"
                                     : connected ? "Подключено"
                                     : stateName === "connecting" ? "Подключение"
                                     : stateName === "stopping" ? "Отключение"
                                     : "Не подключено"
    // "error", "elapsed", "empty" or "server": which rule the subtitle follows.
    readonly property string subtitleKind: controller && controller.error ? "error"
                                         : connected ? "elapsed"
                                         : empty ? "empty" : "server"
    readonly property string subtitle: {
        if (!controller)
            return ""
        switch (subtitleKind) {
        case "error":
            return controller.error
        case "elapsed": {
            const elapsed = controller.since > 0 ? Math.max(0, now - controller.since) : 0
            const name = controller.selectedName
            return Format.formatDuration(elapsed) + (name ? " · " + name : "")
        }
        case "empty":
            return "Нажмите на плюс, чтобы добавить"
        }
        return controller.selectedName
    }
    readonly property string proxyHint: controller && subtitleKind === "elapsed" ? controller.manualProxyHint : ""

    spacing: 2

    AppText {
        id: headlineText
        objectName: "statusHeadline"
        width: status.width
        horizontalAlignment: Text.AlignHCenter
        textStyle: status.large ? TextStyles.styleHeadline : TextStyles.styleTitle
        color: status.connected ? AppColors.accent : AppColors.text
        text: status.headline
        // A status bar is what screen readers watch and read out on change (a live region).
        Accessible.role: Accessible.StatusBar
        Accessible.name: text
    }

    AppText {
        objectName: "statusSubtitle"
        x: 16
        width: status.width - 32
        horizontalAlignment: Text.AlignHCenter
        textStyle: status.subtitleKind === "elapsed" ? TextStyles.styleMono : TextStyles.styleCaption
        color: status.subtitleKind === "error" ? AppColors.danger : AppColors.muted
        wrapMode: Text.Wrap
        maximumLineCount: 2
        elide: Text.ElideRight
        text: status.subtitle
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    AppText {
        objectName: "statusProxyHint"
        x: 16
        width: status.width - 32
        visible: status.proxyHint !== ""
        horizontalAlignment: Text.AlignHCenter
        textStyle: TextStyles.styleCaption
        color: AppColors.warning
        wrapMode: Text.Wrap
        text: status.proxyHint
    }
}
