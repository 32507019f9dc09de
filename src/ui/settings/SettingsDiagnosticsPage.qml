import QtQuick
import Zevi

// What helps when something goes wrong: the core's log level and log, the versions, and where
// the core and its geo files were found.
SettingsPage {
    id: page
    title: "Диагностика"

    // Looked up when the page opens: a core put in place meanwhile is found on the next visit.
    property var core: actions ? actions.coreLocation() : ({})
    // The core's installation and updates.
    readonly property CoreSetup setup: actions && actions.controller ? actions.controller.core : null
    onSetupChanged: if (setup) { setup.refresh(); setup.checkNewest() }
    Connections {
        target: page.setup
        // A new core moves the paths below.
        function onChanged() { if (page.actions && !page.setup.installing) page.core = page.actions.coreLocation() }
    }

    RowGroup {
        width: parent.width
        SettingRow {
            title: "Уровень журнала"; value: page.settings.logLevel
            tappable: true
            onTap: Shell.pickOption(page, "Уровень журнала",
                                    [["none", "none"], ["error", "error"], ["warning", "warning"], ["info", "info"],
                                     ["debug", "debug"]],
                                    page.settings.logLevel).then(key => {
                if (key !== null)
                    page.settings.logLevel = key
            })
        }
        SettingRow {
            title: "Журнал"; tappable: true; chevron: true
            onTap: page.go(logsScreen)
        }
        SettingRow {
            objectName: "coreVersion"
            title: "Ядро Xray"
            value: page.actions ? page.actions.coreVersion : ""
            subtitle: page.setup && page.setup.newestVersion ? "Новейшая версия: " + page.setup.newestVersion : ""
        }
        SettingRow { title: "Версия приложения"; value: page.actions ? page.actions.version : "" }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        SettingRow {
            objectName: "coreInstall"
            iconName: "download"
            title: page.core.found ? "Обновить ядро" : "Установить ядро"
            subtitle: "Официальная сборка Xray-core для этого компьютера, с проверкой контрольной суммы"
            tappable: page.setup ? !page.setup.installing : false
            onTap: page.setup.startInstall()
        }
        Item {
            visible: page.setup ? page.setup.installing : false
            width: parent.width
            implicitHeight: installProgress.implicitHeight + 24
            CoreProgress {
                id: installProgress
                x: 16; y: 12
                width: parent.width - 32
                core: page.setup
            }
        }
        SettingRow {
            objectName: "coreMirror"
            title: "Адрес загрузки ядра"
            value: page.setup && page.setup.mirror ? page.setup.mirror : "Официальный"
            tappable: true
            onTap: Shell.askText(page, "Адрес загрузки ядра", page.setup ? page.setup.mirror : "",
                                 "https://… (пусто — официальный)").then(answer => {
                if (answer === null || !page.setup)
                    return
                const refusal = page.setup.setMirror(answer)
                if (refusal)
                    Shell.toast(page, refusal, true)
                else
                    page.setup.checkNewest()
            })
        }
    }
    Item { width: 1; height: 16 }
    RowGroup {
        width: parent.width
        PathRow {
            objectName: "coreExecutable"
            title: "Файл ядра"
            path: page.core.found ? page.core.executable + (page.core.source ? " (" + page.core.source + ")" : "")
                                  : "Не найден. Нажмите «Установить ядро» выше"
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
