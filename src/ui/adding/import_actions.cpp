#include "ui/adding/import_actions.h"

#include "core/common/text.h"
#include "features/subscription/data/subscription_service.h"
#include "features/subscription/domain/deep_link.h"

#include <QClipboard>
#include <QGuiApplication>


#include <exception>

namespace zevi {

namespace {

QVariantMap failureOf(const std::exception_ptr &failure)
{
    QString message;
    try {
        std::rethrow_exception(failure);
    } catch (const SubscriptionException &error) {
        message = error.message();
    } catch (const DeepLinkException &error) {
        message = error.message();
    } catch (const std::exception &error) {
        qWarning("zevi: import failed: %s", error.what());
        message = QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.");
    }
    return {{QStringLiteral("added"), false}, {QStringLiteral("error"), message}};
}

}  // namespace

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
    return [](QPointer<AppController> controller, QString text) -> QCoro::Task<QVariantMap> {
        if (!controller)
            co_return QVariantMap{{QStringLiteral("added"), false}, {QStringLiteral("error"), QStringLiteral("Что-то пошло не так. Попробуйте ещё раз.")}};
        std::exception_ptr failure;
        bool added = false;
        try {
            added = co_await controller->importAny(text);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure)
            co_return failureOf(failure);
        co_return QVariantMap{{QStringLiteral("added"), added}, {QStringLiteral("error"), QString()}};
    }(m_controller, text);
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
