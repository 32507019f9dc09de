import QtQuick
import Zevi
import QtQuick.Controls.Basic

// The window's first page for the program's whole life: starts the controller, shows the
// dashboard once it is ready, answers its questions in dialogs and reloads when the window comes
// back to the foreground.
Item {
    id: root
    // How long dialogs wait for the window to exist: checks, 100 ms apart.
    property int navigatorChecks: 30
    property bool updateOfferOpen: false

    // Hooks for the screens that belong elsewhere: the update dialog and the manual entry screen
    // connect here, as do the add sheet and the settings screen through the dashboard.
    signal openUpdateDialog(var release, var window)
    signal openManualEntry(var window)
    signal addSubscriptionRequested()
    signal settingsRequested()

    readonly property var navigator: Shell.navigatorKey && Shell.navigatorKey.navigator ? Shell.navigatorKey : null
    property bool _wasActive: false
    property bool _wentAway: false

    Component.onCompleted: {
        App.init()
        App.attachDialogs()
    }

    Rectangle {
        anchors.fill: parent
        color: AppColors.background
    }

    Loader {
        id: content
        anchors.fill: parent
        active: App.controller ? App.controller.ready : false
        sourceComponent: DashboardScreen {}
    }
    Connections {
        target: content.item
        function onAddSubscriptionRequested() { root.addSubscriptionRequested() }
        function onSettingsRequested() { root.settingsRequested() }
    }

    Component { id: delay; Timer { interval: 100 } }
    Component {
        id: questionDialog
        QuestionDialog {}
    }

    // Resolves to the window once it exists, or null after `navigatorChecks` tries.
    function waitForNavigator() {
        return new Promise(resolve => {
            let checks = 0
            const poll = () => {
                if (root.navigator) {
                    resolve(root.navigator)
                    return
                }
                if (++checks >= root.navigatorChecks) {
                    resolve(null)
                    return
                }
                const timer = delay.createObject(root)
                timer.triggered.connect(() => {
                    timer.destroy()
                    poll()
                })
                timer.start()
            }
            poll()
        })
    }

    function _open(window, properties, done) {
        const dialog = questionDialog.createObject(window.contentItem, properties)
        dialog.finished.connect(result => {
            done(result)
            dialog.destroy()
        })
        dialog.open()
        return dialog
    }

    function openConsent(window, done) {
        const dialog = _open(window, {
            title: "Что передаёт приложение",
            text: "Чтобы загрузить подписку, zevi отправляет на её сервер ссылку, идентификатор устройства (HWID), "
                  + "модель и версию системы. Сервис использует их для учёта устройств.\n\n"
                  + "Трафик в режиме VPN идёт через сервер, который вы выбрали. Разработчик zevi его не видит.\n\n"
                  + "Разработчику zevi уходит обезличенная статистика: случайный номер устройства, версия, система, "
                  + "модель и число подключений. HWID и статистику можно отключить в настройках.",
            dismissable: false,
            buttons: [
                { label: "Политика", value: "policy", keepOpen: true },
                { label: "Отмена", value: false },
                { label: "Согласен", value: true, accent: true, focused: true }
            ]
        }, result => done(result === true))
        dialog.pressed.connect(value => {
            if (value === "policy")
                Qt.openUrlExternally(App.privacyUrl)
        })
        return dialog
    }

    function openStatsNotice(window, done) {
        return _open(window, {
            title: "Обезличенная статистика",
            text: "zevi будет отправлять разработчику случайный номер устройства, версию, систему, модель и число "
                  + "подключений. Адреса серверов, ссылки подписок и трафик не отправляются.",
            dismissable: false,
            buttons: [
                { label: "Не отправлять", value: false },
                { label: "Хорошо", value: true, accent: true, focused: true }
            ]
        }, result => done(result === true))
    }

    function openUpdateOffer(window, title, done) {
        return _open(window, {
            title: "Подписка уже добавлена",
            text: "Обновить «" + title + "»?",
            dismissable: true,
            buttons: [
                { label: "Не нужно", value: false },
                { label: "Обновить", value: true, accent: true, focused: true }
            ]
        }, result => done(result === true))
    }

    function askConsent() {
        waitForNavigator().then(window => {
            if (!window) {
                App.answerConsent(false)
                return
            }
            openConsent(window, accepted => App.answerConsent(accepted))
        })
    }

    function askStats() {
        waitForNavigator().then(window => {
            if (!window) {
                App.answerStats(false, false)
                return
            }
            openStatsNotice(window, send => App.answerStats(true, send))
        })
    }

    // One offer at a time; more while it is open are dropped.
    function askUpdate(subscriptionId, title) {
        if (!root.navigator || root.updateOfferOpen)
            return
        root.updateOfferOpen = true
        openUpdateOffer(root.navigator, title, yes => {
            root.updateOfferOpen = false
            if (yes)
                App.updateWithNotice(subscriptionId)
        })
    }

    Connections {
        target: App
        ignoreUnknownSignals: true
        function onConsentRequested() { root.askConsent() }
        function onStatsRequested() { root.askStats() }
        function onAlreadyAdded(subscriptionId, title) { root.askUpdate(subscriptionId, title) }
        function onReleaseAvailable(release) {
            root.waitForNavigator().then(window => {
                if (window)
                    root.openUpdateDialog(release, window)
            })
        }
        function onManualEntryRequested() {
            if (root.navigator)
                root.openManualEntry(root.navigator)
        }
    }

    // Back in the foreground after being away: the background work may have changed the file.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Application.state === Qt.ApplicationActive) {
                if (root._wasActive && root._wentAway)
                    App.resume()
                root._wasActive = true
                root._wentAway = false
            } else {
                root._wentAway = true
            }
        }
    }
}
