#pragma once
// Drives a NotificationService from QML tests and records what its banner action saw.

#include "core/notifications/notification_service.h"

#include <QObject>

namespace zevi {

class NotificationDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject *service READ service CONSTANT)
    Q_PROPERTY(int actionRuns MEMBER m_actionRuns NOTIFY actionRan)
    Q_PROPERTY(bool showingWhenActionRan MEMBER m_showingWhenActionRan NOTIFY actionRan)

public:
    using QObject::QObject;
    ~NotificationDriver() override { m_service.dispose(); }

    QObject *service() { return &m_service; }

    Q_INVOKABLE void success(const QString &message) { m_service.success(message); }
    Q_INVOKABLE void warning(const QString &message) { m_service.warning(message); }
    Q_INVOKABLE void error(const QString &message, const QString &actionLabel = {})
    {
        if (actionLabel.isEmpty()) {
            m_service.error(message);
            return;
        }
        m_service.error(message, actionLabel, [this] {
            ++m_actionRuns;
            m_showingWhenActionRan = m_service.showing();
            emit actionRan();
        });
    }

signals:
    void actionRan();

private:
    NotificationService m_service;
    int m_actionRuns = 0;
    bool m_showingWhenActionRan = false;
};

}  // namespace zevi
