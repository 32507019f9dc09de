#include "ui/shell/keyboard_navigation.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QQuickItem>

#include <cmath>
#include <limits>

namespace zevi {
namespace {

bool inheritsClass(const QObject *object, const char *className)
{
    return object && object->inherits(className);
}

bool isTextEditor(const QQuickItem *item)
{
    return inheritsClass(item, "QQuickTextInput") || inheritsClass(item, "QQuickTextEdit");
}

bool isShown(const QQuickItem *item)
{
    for (const QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || !it->isEnabled() || it->opacity() <= 0)
            return false;
    }
    return true;
}

void collectFocusable(QQuickItem *item, QList<QQuickItem *> &out)
{
    if (!item->isVisible() || !item->isEnabled())
        return;
    if (item->activeFocusOnTab())
        out.append(item);
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        collectFocusable(child, out);
}

// Items under a modal popup cannot take focus, so the search stays inside the topmost popup when
// focus is in one.
QQuickItem *searchRoot(QQuickItem *focused, QQuickWindow *window)
{
    for (QQuickItem *it = focused; it; it = it->parentItem()) {
        if (inheritsClass(it, "QQuickPopupItem"))
            return it;
    }
    return window->contentItem();
}

}  // namespace

void KeyboardNavigation::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    emit windowChanged();
}

bool KeyboardNavigation::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    QQuickItem *focused = m_window->activeFocusItem();
    if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        // Buttons of every kind take Space as their activation key; a text field keeps Enter.
        if (focused && inheritsClass(focused, "QQuickAbstractButton")) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
            QCoreApplication::sendEvent(m_window, &press);
            QCoreApplication::sendEvent(m_window, &release);
            return true;
        }
        return false;
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (focused && isTextEditor(focused))
            return false;
        return moveFocus(key->key());
    case Qt::Key_Escape:
        // Focus inside a sheet or dialog: Escape is that popup's to handle.
        if (focused && searchRoot(focused, m_window) != m_window->contentItem())
            return false;
        emit dismissRequested();
        return false;
    default:
        return false;
    }
}

bool KeyboardNavigation::moveFocus(int key)
{
    QQuickItem *focused = m_window->activeFocusItem();
    QQuickItem *root = searchRoot(focused, m_window);
    QList<QQuickItem *> candidates;
    collectFocusable(root, candidates);
    if (candidates.isEmpty())
        return false;
    if (!focused || !candidates.contains(focused)) {
        for (QQuickItem *candidate : candidates) {
            if (isShown(candidate)) {
                candidate->forceActiveFocus(Qt::OtherFocusReason);
                return true;
            }
        }
        return false;
    }

    const QRectF from = focused->mapRectToScene(focused->boundingRect());
    QQuickItem *best = nullptr;
    double bestScore = std::numeric_limits<double>::max();
    for (QQuickItem *candidate : candidates) {
        if (candidate == focused || !isShown(candidate))
            continue;
        const QRectF to = candidate->mapRectToScene(candidate->boundingRect());
        const QPointF d = to.center() - from.center();
        double along = 0, across = 0;
        switch (key) {
        case Qt::Key_Left: along = -d.x(); across = d.y(); break;
        case Qt::Key_Right: along = d.x(); across = d.y(); break;
        case Qt::Key_Up: along = -d.y(); across = d.x(); break;
        default: along = d.y(); across = d.x(); break;
        }
        if (along <= 0.5)
            continue;
        // Straight ahead beats diagonally nearer.
        const double score = along + 2 * std::abs(across);
        if (score < bestScore) {
            bestScore = score;
            best = candidate;
        }
    }
    if (!best)
        return false;
    best->forceActiveFocus(key == Qt::Key_Up || key == Qt::Key_Left ? Qt::BacktabFocusReason : Qt::TabFocusReason);
    return true;
}

QQuickWindow *WindowLookup::windowOf(QObject *context) const
{
    if (auto *window = qobject_cast<QQuickWindow *>(context))
        return window;
    if (auto *item = qobject_cast<QQuickItem *>(context))
        return item->window();
    // A popup is not an item; the item it sits on is its "parent".
    if (context) {
        if (auto *item = qvariant_cast<QQuickItem *>(context->property("parent")))
            return item->window();
    }
    return nullptr;
}

}  // namespace zevi
