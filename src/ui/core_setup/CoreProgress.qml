import QtQuick
import QtQuick.Layouts
import Zevi

// The core's download as it goes: a bar, bytes of total, and a cancel action.
ColumnLayout {
    id: progress
    property CoreSetup core: null
    spacing: 8

    AppProgressBar {
        objectName: "coreProgressBar"
        Layout.fillWidth: true
        indeterminate: !progress.core || progress.core.total <= 0
        value: progress.core && progress.core.total > 0 ? progress.core.received / progress.core.total : 0
    }
    RowLayout {
        Layout.fillWidth: true
        AppText {
            objectName: "coreProgressText"
            Layout.fillWidth: true
            textStyle: TextStyles.styleCaption
            color: AppColors.muted
            text: !progress.core ? ""
                  : progress.core.total > 0
                    ? "Загрузка: " + Format.formatBytes(progress.core.received) + " из " + Format.formatBytes(progress.core.total)
                    : "Загрузка: " + Format.formatBytes(progress.core.received)
        }
        AppText {
            objectName: "coreCancel"
            textStyle: TextStyles.styleBody
            color: AppColors.accent
            text: "Отмена"
            Accessible.role: Accessible.Button
            Accessible.name: "Отменить установку ядра"
            MouseArea {
                anchors.fill: parent
                anchors.margins: -8
                cursorShape: Qt.PointingHandCursor
                onClicked: if (progress.core) progress.core.cancel()
            }
        }
    }
}
