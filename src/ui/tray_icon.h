#pragma once
// The icon in the desktop's tray (a status notifier where the desktop has one): the connection
// state at a glance, and connect, disconnect, open and quit without the window.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

namespace zevi {

class AppController;

class TrayIcon : public QObject {
    Q_OBJECT
public:
    // `showWindow` brings the window forward; `quit` ends the program (after the core has been
    // stopped and the desktop proxy restored by the caller's shutdown).
    TrayIcon(AppController &controller, std::function<void()> showWindow, std::function<void()> quit,
             QObject *parent = nullptr);

    // Shows the icon when the desktop has a tray; false when it has none.
    bool show();

    QMenu &menu() { return m_menu; }
    QAction &toggleAction() { return *m_toggle; }
    QAction &serverAction() { return *m_server; }
    QAction &openAction() { return *m_open; }
    QAction &quitAction() { return *m_quit; }
    QString toolTip() const { return m_icon.toolTip(); }

private:
    void refresh();

    AppController &m_controller;
    // A latency alone changes nothing in the menu.
    QSystemTrayIcon m_icon;
    QMenu m_menu;
    QAction *m_toggle;
    QAction *m_server;
    QAction *m_open;
    QAction *m_quit;
};

}  // namespace zevi
