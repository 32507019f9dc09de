import QtQuick
import Zevi

// The update card and the announcement card above the server list, from the controller's state.
Column {
    id: cards
    // The AppController.
    property AppController controller: App.controller
    readonly property alias info: info
    readonly property var update: info.availableUpdate
    readonly property var announcement: info.visibleAnnouncement

    spacing: 12
    bottomPadding: visibleChildren.length > 0 ? 12 : 0

    Dialogs { id: dialogs }
    RemoteInfo {
        id: info
        controller: cards.controller
    }

    RemoteCard {
        id: updateCard
        objectName: "updateCard"
        visible: cards.update.version !== undefined
        width: parent.width
        iconName: "download"
        iconColor: AppColors.accent
        title: info.updateRequired ? "Обновите приложение" : "Доступна версия " + (cards.update.version || "")
        text: cards.update.notes ? cards.update.notes
              : info.updateRequired ? "В этой версии могут не работать подключения" : "Нажмите, чтобы установить"
        tapAction: () => dialogs.showUpdateDialog(cards, cards.controller, cards.update)
        closeAction: info.updateRequired ? null : () => info.dismissUpdate(cards.update.version)
    }

    RemoteCard {
        id: announcementCard
        objectName: "announcementCard"
        visible: cards.announcement.id !== undefined
        width: parent.width
        iconName: cards.announcement.warning ? "circle-alert" : "info"
        iconColor: cards.announcement.warning ? AppColors.danger : AppColors.muted
        text: cards.announcement.text || ""
        closeAction: () => info.dismissAnnouncement(cards.announcement.id)
    }
}
