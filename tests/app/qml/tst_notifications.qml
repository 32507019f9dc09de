import QtQuick
import QtTest
import Zevi
import ZeviTest

Item {
    id: root
    width: 800
    height: 600

    NotificationDriver { id: driver }

    NotificationHost {
        id: host
        anchors.fill: parent
        service: driver.service
    }

    SignalSpy {
        id: changes
        target: driver.service
        signalName: "changed"
    }

    TestCase {
        name: "Banner"
        when: windowShown

        function init() {
            driver.service.hide()
            tryCompare(host, "liveBanners", 0)
            changes.clear()
        }

        function test_a_new_notification_replaces_the_banner_and_gets_its_full_time() {
            driver.success("Сохранено")
            const first = host.banner
            verify(first !== null)
            tryCompare(first, "opacity", 1, 1000)
            wait(1000)

            // The same text again is still a new notification.
            driver.success("Сохранено")
            const second = host.banner
            verify(second !== first)
            verify(first.leaving)
            compare(host.liveBanners, 2)
            tryCompare(host, "liveBanners", 1, 1000)
            tryCompare(second, "opacity", 1, 1000)

            // The first one's timer would have hidden it 2 s after the second call.
            wait(2600)
            compare(host.banner, second)
            tryVerify(() => host.banner === null, 1000)
            tryCompare(host, "liveBanners", 0, 1000)
        }

        function test_kinds_pick_colour_and_icon_data() {
            return [
                { tag: "success", show: () => driver.success("Готово"), color: AppColors.success, icon: "circle-check" },
                { tag: "warning", show: () => driver.warning("Осторожно"), color: AppColors.warning, icon: "triangle-alert" },
                { tag: "error", show: () => driver.error("Не удалось"), color: AppColors.danger, icon: "circle-x" },
            ]
        }

        function test_kinds_pick_colour_and_icon(data) {
            data.show()
            compare(host.banner.kindColor, data.color)
            compare(host.banner.kindIcon, data.icon)
            compare(findChild(host.banner, "bannerAction").visible, false)
        }

        function test_the_action_hides_the_banner_before_it_runs_data() {
            return [{ tag: "on a page", overSheet: false }, { tag: "over an open sheet", overSheet: true }]
        }

        function test_the_action_hides_the_banner_before_it_runs(data) {
            let sheetResult = "pending"
            if (data.overSheet) {
                Shell.askText(root, "Название", "x").then(result => sheetResult = result)
                wait(250)
            }
            const runsBefore = driver.actionRuns
            driver.error("Не удалось обновить", "Повторить")
            const banner = host.banner
            tryCompare(banner, "opacity", 1, 1000)
            const action = findChild(banner, "bannerAction")
            verify(action.visible)

            mouseClick(action)
            compare(driver.actionRuns, runsBefore + 1)
            compare(driver.showingWhenActionRan, false)
            verify(banner.leaving)
            tryCompare(host, "liveBanners", 0, 1000)
            if (data.overSheet) {
                compare(sheetResult, "pending")  // the tap went to the banner, not past it
                keyClick(Qt.Key_Escape)
                tryVerify(() => sheetResult === null, 1000)
            }
        }

        function test_hide_with_nothing_shown_notifies_nobody() {
            driver.service.hide()
            compare(changes.count, 0)
            compare(host.banner, null)
            compare(host.liveBanners, 0)
        }

        function test_swiping_up_dismisses_and_a_short_pull_springs_back() {
            driver.warning("Сервер не отвечает")
            const banner = host.banner
            tryCompare(banner, "opacity", 1, 1000)

            mouseDrag(banner, banner.width / 2, banner.height / 2, 0, -8)
            tryCompare(banner, "dragOffset", 0, 1000)
            compare(host.banner, banner)

            mouseDrag(banner, banner.width / 2, banner.height / 2, 0, -banner.height)
            tryVerify(() => host.banner === null, 1000)
            compare(driver.service.showing, false)
        }
    }
}
