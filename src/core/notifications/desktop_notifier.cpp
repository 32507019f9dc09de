#include "core/notifications/desktop_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QVariantMap>

#include <qcoro/qcorodbuspendingcall.h>

namespace zevi {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");

}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, ClickHandler onClick, QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_onClick(std::move(onClick))
{
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onClosed(uint, uint)));
}

QCoro::Task<bool> DesktopNotifier::notify(int number, QString title, QString body, QString payload)
{
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    QStringList actions;
    if (!payload.isEmpty())
        actions << kDefaultAction << QStringLiteral("Открыть");
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("zevi")}};
    message << QStringLiteral("zevi") << m_idByNumber.value(number, 0u) << QStringLiteral("zevi") << title << body
            << actions << hints << -1;

    QPointer<DesktopNotifier> self(this);
    const QDBusPendingCall call = m_bus.asyncCall(message, kCallTimeoutMs);
    const QDBusMessage reply = co_await call;
    if (!self || reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return false;
    bool isNumber = false;
    const uint id = reply.arguments().constFirst().toUInt(&isNumber);
    if (!isNumber)
        co_return false;

    const uint previous = m_idByNumber.value(number, 0u);
    if (previous != id)
        m_payloadById.remove(previous);
    m_idByNumber.insert(number, id);
    if (payload.isEmpty())
        m_payloadById.remove(id);
    else
        m_payloadById.insert(id, payload);
    co_return true;
}

void DesktopNotifier::onActionInvoked(uint id, const QString &actionKey)
{
    // Other programs' notifications come through the same signal; only ours have a payload here.
    if (actionKey != kDefaultAction || !m_payloadById.contains(id) || !m_onClick)
        return;
    m_onClick(m_payloadById.value(id));
}

void DesktopNotifier::onClosed(uint id, uint /*reason*/)
{
    m_payloadById.remove(id);
}

}  // namespace zevi
