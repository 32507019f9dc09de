import QtQuick
import QtQuick.Layouts
import Zevi

// On the dashboard while no core is found: one button installs it, with the download's progress
// in place of the button.
AppCard {
    id: card
    property CoreSetup core: null

    ColumnLayout {
        width: card.width - 40
        spacing: 8
        AppText {
            Layout.fillWidth: true
            textStyle: TextStyles.styleTitle
            color: AppColors.text
            text: "Ядро Xray не установлено"
        }
        AppText {
            Layout.fillWidth: true
            textStyle: TextStyles.styleBody
            color: AppColors.muted
            wrapMode: Text.Wrap
            text: "Без него zevi не подключится. zevi скачает официальную сборку для этого компьютера и проверит её контрольную сумму."
        }
        Item { implicitHeight: 4 }
        PrimaryButton {
            objectName: "coreInstallButton"
            Layout.fillWidth: true
            visible: !card.core || !card.core.installing
            label: "Установить"
            onTap: if (card.core) card.core.startInstall()
        }
        CoreProgress {
            Layout.fillWidth: true
            visible: card.core ? card.core.installing : false
            core: card.core
        }
    }
}
