pragma ComponentBehavior: Bound
import QtQuick
import Zevi
import QtQuick.Controls.Basic

// Every fetched subscription with its state, figures and actions.
TitledPage {
    id: screen
    property AppController controller: null
    // Opens the add-subscription sheet.
    property var addSubscription: () => dialogs.showAddSheet(screen, screen.controller)
    readonly property alias actions: actions

    title: "Подписка"
    trailing: Component {
        RoundIconButton {
            iconName: "plus"
            label: "Добавить подписку"
            onTap: {
                // A function held in a property: read it first, as qmllint calls only methods.
                const add = screen.addSubscription
                if (add)
                    add()
            }
        }
    }

    Dialogs { id: dialogs }
    ServerActions {
        id: actions
        controller: screen.controller
    }

    function remove(subscriptionId) {
        return Shell.confirm(screen).then(yes => yes ? actions.removeSubscription(subscriptionId) : false)
    }

    Flickable {
        id: flick
        anchors.fill: parent
        contentHeight: column.implicitHeight + 36
        clip: true
        flickableDirection: Flickable.VerticalFlick
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

        Column {
            id: column
            y: 12
            width: Math.min(flick.width - 40, 720)
            anchors.horizontalCenter: parent.horizontalCenter

            AppText {
                objectName: "empty"
                visible: actions.profiles.length === 0
                textStyle: TextStyles.styleBodyLarge
                color: AppColors.muted
                text: "Подписок пока нет"
            }
            Repeater {
                model: actions.profiles
                SubscriptionCard {
                    required property var modelData
                    width: column.width
                    profile: modelData
                    busy: screen.controller ? screen.controller.busy : false
                    onRefresh: actions.updateSubscription(modelData.id)
                    onCopyLink: {
                        actions.copyText(modelData.url)
                        Shell.toast(screen, "Ссылка скопирована")
                    }
                    onRemove: screen.remove(modelData.id)
                }
            }
        }
    }
}
