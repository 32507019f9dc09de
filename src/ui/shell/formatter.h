#pragma once
// The domain formatters for QML: byte counts, elapsed times, dates.

#include <QDateTime>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace zevi {

class Formatter : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Format)
    QML_SINGLETON

public:
    using QObject::QObject;

    // QML numbers are doubles; byte counts stay exact far beyond any real traffic figure.
    Q_INVOKABLE QString formatBytes(double bytes) const;
    Q_INVOKABLE QString formatDuration(double milliseconds) const;
    Q_INVOKABLE QString formatDate(const QDateTime &date) const;
};

}  // namespace zevi
