#pragma once
// The desktop's light/dark preference, followed live. Qt 6.4 cannot tell it, so it is read from
// the settings portal, which GNOME, KDE and others implement; without a portal the answer is light.

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class DesktopColorScheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    // The portal's value for "prefer dark"; 0 is "no preference" and 2 "prefer light".
    static constexpr uint kPreferDark = 1;

    explicit DesktopColorScheme(QObject *parent = nullptr);
    DesktopColorScheme(QDBusConnection bus, QObject *parent);

    bool dark() const { return m_dark; }

signals:
    void darkChanged();

private slots:
    void onSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void apply(const QVariant &value);

    QDBusConnection m_bus;
    bool m_dark = false;
};

}  // namespace zevi
