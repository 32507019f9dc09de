#pragma once
// The key-value preference store: one JSON object in a file shared by the window and the
// background task. Each change re-reads the file under an exclusive lock, changes only its own
// key and writes the whole object back, so neither process ever undoes the other's keys.

#include "core/common/json.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace zevi {

class PreferenceStore {
public:
    // The store in the configuration directory, "preferences.json".
    PreferenceStore();
    explicit PreferenceStore(QString filePath);

    QString filePath() const { return m_filePath; }

    // Nothing when the key is absent, holds another type, or the file cannot be read.
    std::optional<QString> text(const QString &key) const;
    std::optional<bool> boolean(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<QStringList> textList(const QString &key) const;
    bool contains(const QString &key) const;

    // Each of these throws FileError when the change cannot be stored; the file is then unchanged.
    void setText(const QString &key, const QString &value);
    void setBoolean(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setTextList(const QString &key, const QStringList &value);
    void remove(const QString &key);

private:
    std::optional<Json> value(const QString &key) const;
    // Locks, re-reads, sets the key (nothing removes it) and writes the object back whole.
    void update(const QString &key, std::optional<Json> value);

    QString m_filePath;
};

}  // namespace zevi
