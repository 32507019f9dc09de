#pragma once
// Desktop keyboard use of the whole window: Enter, keypad Enter and the remote's Select activate
// the focused control (as Space does), Escape closes the top page, and the arrow keys move
// focus to the nearest focusable control in their direction (text fields keep their arrows).

#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class KeyboardNavigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;

    QQuickWindow *window() const { return m_window; }
    void setWindow(QQuickWindow *window);

signals:
    void windowChanged();
    // Escape reached the window without an open sheet or dialog taking it.
    void dismissRequested();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool moveFocus(int key);

    QPointer<QQuickWindow> m_window;
};

// The window that shows an item or a popup, for functions called with a screen's context.
class WindowLookup : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Windows)
    QML_SINGLETON

public:
    using QObject::QObject;
    Q_INVOKABLE QQuickWindow *windowOf(QObject *context) const;
};

}  // namespace zevi
