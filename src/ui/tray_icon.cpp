#include "ui/tray_icon.h"

#include "app/app_controller.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace zevi {
namespace {

// Our mark in a circle: accent when connected, amber while changing, grey otherwise.
QIcon stateIcon(VpnState state)
{
    QColor face(QStringLiteral("#8F8D88"));
    if (state == VpnState::connected)
        face = QColor(QStringLiteral("#C9A876"));
    else if (state == VpnState::connecting || state == VpnState::stopping)
        face = QColor(QStringLiteral("#D9A441"));
    else if (state == VpnState::error)
        face = QColor(QStringLiteral("#D9534F"));
    QIcon icon;
    for (const int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(face);
        painter.drawEllipse(QRectF(0.5, 0.5, size - 1.0, size - 1.0));
        const qreal u = size / 16.0;
        QPainterPath mark;
        mark.moveTo(5 * u, 5 * u);
        mark.lineTo(11 * u, 5 * u);
        mark.lineTo(5 * u, 11 * u);
        mark.lineTo(11 * u, 11 * u);
        painter.setPen(QPen(QColor(QStringLiteral("#14110B")), 1.6 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(mark);
        icon.addPixmap(pixmap);
    }
    return icon;
}

QString stateText(const VpnStatus &status)
{
    switch (status.state) {
    case VpnState::connected: return QStringLiteral("Подключено");
    case VpnState::connecting: return QStringLiteral("Подключение…");
    case VpnState::stopping: return QStringLiteral("Отключение…");
    case VpnState::error: return QStringLiteral("Ошибка подключения");
    case VpnState::idle: break;
    }
    return QStringLiteral("Не подключено");
}

}  // namespace

TrayIcon::TrayIcon(AppController &controller, std::function<void()> showWindow, std::function<void()> quit,
                   QObject *parent)
    : QObject(parent), m_controller(controller)
{
    m_toggle = m_menu.addAction(QString());
    m_server = m_menu.addAction(QString());
    m_server->setEnabled(false);
    m_menu.addSeparator();
    m_open = m_menu.addAction(QStringLiteral("Открыть zevi"));
    m_quit = m_menu.addAction(QStringLiteral("Выход"));
    m_icon.setContextMenu(&m_menu);

    connect(m_toggle, &QAction::triggered, this, [this] { m_controller.toggle(); });
    connect(m_open, &QAction::triggered, this, [showWindow] { showWindow(); });
    connect(m_quit, &QAction::triggered, this, [quit] { quit(); });
    connect(&m_icon, &QSystemTrayIcon::activated, this, [showWindow](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // Latencies change nothing in the menu.
    connect(&m_controller, &AppController::revised, this, &TrayIcon::refresh);
    refresh();
}

bool TrayIcon::show()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_icon.show();
    return true;
}

void TrayIcon::refresh()
{
    const VpnStatus &status = m_controller.status();
    const bool active = status.state == VpnState::connected || status.state == VpnState::connecting;
    m_toggle->setText(active ? QStringLiteral("Отключить") : QStringLiteral("Подключить"));
    m_toggle->setEnabled(status.state != VpnState::stopping && !m_controller.subscriptions().empty());
    const std::optional<Server> selected = m_controller.selected();
    m_server->setText(selected ? selected->name() : QStringLiteral("Сервер не выбран"));
    m_icon.setIcon(stateIcon(status.state));
    m_icon.setToolTip(QStringLiteral("zevi — ") + stateText(status)
                      + (selected ? QStringLiteral("\n") + selected->name() : QString()));
}

}  // namespace zevi
