import QtQuick
import QtQuick.Controls.Basic
import Zevi

// What helps when something goes wrong: the core's log level and log, the versions, and where
// the core and its geo files were found.
SettingsPage {
    id: page
    title: "Диагностика"

    // Looked up when the page opens: a core put in place meanwhile is found on the next visit.
    property var core: actions ? actions.coreLocation() : ({})

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Уровень журнала"; value: page.settings.logLevel || ""
            tappable: true
            onTap: Shell.pickOption(page, "Уровень журнала",
                                    [["none", "none"], ["error", "error"], ["warning", "warning"], ["info", "info"],
                                     ["debug", "debug"]],
                                    page.settings.logLevel).then(key => {
                if (key !== null)
                    page.actions.apply({ logLevel: key })
            })
        }
        SettingRow {
            title: "Журнал"; tappable: true; chevron: true
            onTap: if (page.StackView.view) page.StackView.view.push(logsScreen, { actions: page.actions })
        }
        SettingRow { title: "Ядро Xray"; value: page.actions ? page.actions.coreVersion : "" }
        SettingRow { title: "Версия приложения"; value: page.actions ? page.actions.version : "" }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        PathRow {
            objectName: "coreExecutable"
            title: "Файл ядра"
            path: page.core.found ? page.core.executable : "Не найден. Положите xray в папку core рядом с программой или укажите папку в ZEVI_CORE_DIR"
        }
        PathRow {
            objectName: "geoDir"
            title: "Файлы geoip и geosite"
            path: page.core.geoFound ? page.core.assetDir
                                     : "Не найдены" + (page.core.assetDir ? " в " + page.core.assetDir : "")
        }
    }

    // A title with a long path below it, wrapped and selectable.
    component PathRow: SettingRow {
        property string path
        subtitle: path
    }

    Component { id: logsScreen; LogsScreen {} }
}
