#include "ui/adding/import_actions.h"

#include "core/common/text.h"
#include "features/subscription/domain/deep_link.h"
#include "ui/shell/qml_outcome.h"

#include <QClipboard>
#include <QGuiApplication>


namespace zevi {

ImportActions::ImportActions(QObject *parent) : QObject(parent) {}

void ImportActions::setController(AppController *controller)
{
    if (m_controller == controller)
        return;
    m_controller = controller;
    emit controllerChanged();
}

QCoro::QmlTask ImportActions::importAny(const QString &text)
{
    // Without a controller it cannot work: the general sentence, as for any failure.
    if (!m_controller)
        return settled(outcomeOf(false, failureSentence(nullptr)));
    return qmlOutcome(m_controller->importAny(text));
}

bool ImportActions::isImportable(const QString &text)
{
    return zevi::isImportable(text);
}

QString ImportActions::clipboardText()
{
    const QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? trimText(clipboard->text()) : QString();
}

void ImportActions::setClipboardText(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text);
}

}  // namespace zevi
