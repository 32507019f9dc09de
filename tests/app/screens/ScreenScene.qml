import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Zevi

// The shell with a page of the shared controls, and the sheets and dialogs on call, for the
// screenshots.
ZeviApp {
    id: app
    home: controlsPage

    // The controller on fakes (ControllerDriver), set by the renderer.
    property QtObject driver: null

    function showServers() { navigator.push(serversPage) }
    function showServersRefreshing() {
        const page = navigator.push(serversPage)
        page.list.refreshAll()
        page.list.view.positionViewAtEnd()
    }
    function showServerDetails() {
        const page = navigator.push(serversPage)
        page.list.showDetails("main", driver.serverId(0, 0))
    }
    function showProfile() { navigator.push(profilePage) }
    function showEditor() {
        navigator.push(editorPage, { subscriptionId: "main", serverId: driver.serverId(0, 0) })
    }
    function showEditorScrolled() {
        const page = navigator.push(editorPage, { subscriptionId: "main", serverId: driver.serverId(0, 0) })
        page.editor.editText("name", "Амстердам, резерв")
        page.scrollToEnd()
    }
    Component {
        id: serversPage
        Rectangle {
            property alias list: list
            color: AppColors.background
            ServerList {
                id: list
                width: Math.min(parent.width, 720)
                height: parent.height
                anchors.horizontalCenter: parent.horizontalCenter
                controller: app.driver ? app.driver.controller : null
                topInset: 16
                leftInset: 16
                rightInset: 16
                bottomInset: 16
            }
        }
    }
    Component {
        id: profilePage
        ProfileScreen { controller: app.driver ? app.driver.controller : null }
    }
    Component {
        id: editorPage
        ServerEditorScreen { controller: app.driver ? app.driver.controller : null }
    }

    // The settings: the main list (at its top or its end), a sub-page by file name, the log viewer.
    function popAll() { navigator.pop(null) }
    function showSettings(atEnd) {
        const page = navigator.push(settingsScreen, { controller: app.driver ? app.driver.controller : null })
        if (atEnd)
            page.flickable.contentY = Math.max(0, page.flickable.contentHeight - page.flickable.height)
    }
    // `change` holds values for the page's settings, by property name.
    function showSettingsPage(name, change) {
        for (const property in change)
            settingsActions.settings[property] = change[property]
        navigator.push(Qt.createComponent("qrc:/Zevi/" + name + ".qml"), { actions: settingsActions })
    }
    SettingsActions {
        id: settingsActions
        controller: app.driver ? app.driver.controller : null
    }
    Component {
        id: settingsScreen
        SettingsScreen {}
    }

    function showConfirm() { Shell.confirm(app) }
    function showAskText() { Shell.askText(app, "Название подписки", "  Мой VPN — Нидерланды  ", "Например, «Работа»") }
    function showAskTextEmpty() { Shell.askText(app, "Ссылка на подписку", "", "https://…", "url") }
    function showPickOption() {
        Shell.pickOption(app, "Режим работы", [["vpn", "VPN (TUN) — весь трафик"], ["proxy", "Системный прокси"],
                                              ["off", "Только локальный прокси"]], "proxy")
    }
    function showRemoteImport() { app.navigator.push(remoteImportPage, { importer: link => ({ done: true, error: "" }) }) }
    // A phone has loaded the page and sent a subscription address, which now waits on the desktop.
    function showRemoteImportWaiting() {
        const screen = app.navigator.push(remoteImportPage, { importer: link => ({ done: true, error: "" }) })
        const address = screen.pageAddress.replace(/^http:\/\/[^:/]+/, "http://127.0.0.1")
        const form = new XMLHttpRequest()
        form.onreadystatechange = () => {
            if (form.readyState !== XMLHttpRequest.DONE)
                return
            const sent = new XMLHttpRequest()
            sent.open("POST", address)
            sent.setRequestHeader("Content-Type", "application/x-www-form-urlencoded")
            sent.send("link=https%3A%2F%2Fpanel.example-vpn.com%2Fapi%2Fsub%2F8f3a9c2e71d04b6a")
        }
        form.open("GET", address)
        form.send()
    }
    function showRemoteImportExpired() {
        const screen = app.navigator.push(remoteImportPage, { importer: link => ({ done: true, error: "" }) })
        screen.server.lifetimeMs = 1
        screen.server._start()
    }
    Component {
        id: remoteImportPage
        RemoteImportScreen {}
    }
    Component {
        id: controlsPage
        Rectangle {
            color: AppColors.background

            RowLayout {
                id: topBar
                x: 16
                y: 8
                width: parent.width - 32
                RoundIconButton { iconName: "settings"; label: "Настройки" }
                Item {
                    Layout.fillWidth: true
                    implicitHeight: 44
                    Image {
                        anchors.centerIn: parent
                        height: 30
                        fillMode: Image.PreserveAspectFit
                        sourceSize.height: 90
                        source: "image://tint/" + AppColors.text.toString().substring(1) + "/assets/brand/wordmark.png"
                    }
                }
                RoundIconButton { iconName: "plus"; label: "Добавить подписку" }
            }

            Flickable {
                anchors.top: topBar.bottom
                anchors.bottom: parent.bottom
                width: parent.width
                contentHeight: column.height + 24
                clip: true

                Column {
                    id: column
                    width: Math.min(parent.width - 32, 560)
                    x: (parent.width - width) / 2

                    SectionTitle { width: parent.width; text: "Подключение" }
                    RowGroup {
                        width: parent.width
                        SettingRow { iconName: "globe"; title: "Режим"; value: "Системный прокси"; chevron: true; tappable: true }
                        SwitchRow { title: "Подключаться при запуске"; subtitle: "Сразу после открытия приложения"; value: true }
                        SwitchRow { title: "Обезличенная статистика"; value: false }
                        SettingRow { iconName: "trash-2"; title: "Удалить подписку"; danger: true; tappable: true }
                    }

                    SectionTitle { width: parent.width; text: "Трафик и срок" }
                    AppCard {
                        width: parent.width
                        implicitHeight: 128
                        Column {
                            width: parent.width
                            spacing: 6
                            Row {
                                spacing: 8
                                Flag { countryCode: "nl"; size: 20 }
                                Flag { countryCode: "de"; size: 20 }
                                Flag { countryCode: "ru"; size: 20 }
                                Flag { countryCode: "??"; size: 20 }
                                AppText { textStyle: TextStyles.styleLabel; text: "Нидерланды · Амстердам" }
                            }
                            AppText {
                                textStyle: TextStyles.styleMono
                                color: AppColors.muted
                                text: Format.formatBytes(1536) + " / " + Format.formatBytes(150 * 1024 * 1024 * 1024)
                                      + " · " + Format.formatDuration(3661000)
                            }
                            AppText {
                                textStyle: TextStyles.styleCaption
                                color: AppColors.muted
                                text: "Действует до " + Format.formatDate(new Date(2025, 2, 5))
                            }
                            AppProgressBar { width: parent.width; value: 0.35 }
                        }
                    }
                    Item { width: 1; height: 24 }
                    PrimaryButton { width: parent.width; label: "Добавить подписку" }
                    Item { width: 1; height: 12 }
                    PrimaryButton { width: parent.width; label: "Обновить"; secondary: true; loading: true }
                }
            }
        }
    }
}
