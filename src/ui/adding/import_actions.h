#pragma once
// What the add sheet and the manual-entry page ask of the controller, for QML: the import itself,
// the importable-input test and the clipboard's text.

#include "app/app_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcoroqmltask.h>

namespace zevi {

class ImportActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(zevi::AppController *controller READ controller WRITE setController NOTIFY controllerChanged)

public:
    explicit ImportActions(QObject *parent = nullptr);

    AppController *controller() const { return m_controller; }
    void setController(AppController *controller);

    // Resolves to the outcome {done, error}: done for a new subscription or servers, not done and
    // no error when the address was subscribed already (the controller offers an update).
    Q_INVOKABLE QCoro::QmlTask importAny(const QString &text);
    Q_INVOKABLE static bool isImportable(const QString &text);
    // The clipboard's plain text, trimmed; "" when it holds none.
    Q_INVOKABLE static QString clipboardText();
    Q_INVOKABLE static void setClipboardText(const QString &text);

signals:
    void controllerChanged();

private:
    QPointer<AppController> m_controller;
};

}  // namespace zevi
