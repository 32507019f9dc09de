#pragma once
// The one channel through which operations tell the user about success, warnings and errors: at
// most one short banner at a time, hidden by its own timer. QtCore only, so the controller and the
// command-line tool can use it; the window draws `current` through the properties below.

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

namespace zevi {

enum class NotificationKind { success, warning, error };

struct AppNotification {
    NotificationKind kind = NotificationKind::success;
    QString message;
    QString actionLabel;  // empty: no action
    std::function<void()> onAction;
};

class NotificationService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool showing READ showing NOTIFY changed)
    Q_PROPERTY(int kind READ kindIndex NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(QString actionLabel READ actionLabel NOTIFY changed)
    // Changes with every shown notification, even one with the same text: the banner animates on it.
    Q_PROPERTY(int serial READ serial NOTIFY changed)

public:
    static constexpr int kPlainMs = 3000;
    static constexpr int kWithActionMs = 6000;

    explicit NotificationService(QObject *parent = nullptr);

    // Notifications are compared by identity, so this pointer is what "the same one" means.
    std::shared_ptr<const AppNotification> current() const { return m_current; }

    void show(AppNotification notification);
    void success(const QString &message);
    void warning(const QString &message);
    void error(const QString &message, const QString &actionLabel = {}, std::function<void()> onAction = {});
    Q_INVOKABLE void hide();
    // The banner's action: hides first, so the action may show a notification of its own.
    Q_INVOKABLE void triggerAction();
    void dispose();

    bool showing() const { return m_current != nullptr; }
    int kindIndex() const { return m_current ? static_cast<int>(m_current->kind) : -1; }
    QString message() const { return m_current ? m_current->message : QString(); }
    QString actionLabel() const { return m_current ? m_current->actionLabel : QString(); }
    int serial() const { return m_serial; }
    // How long the banner on screen lives in all, and how much of that is left (-1: none shown).
    int lifetimeMs() const { return m_hideTimer.isActive() ? m_hideTimer.interval() : -1; }
    int remainingMs() const { return m_hideTimer.remainingTime(); }

signals:
    void changed();

private:
    std::shared_ptr<const AppNotification> m_current;
    QTimer m_hideTimer;
    int m_serial = 0;
};

}  // namespace zevi
