#pragma once
// Whole-file writes: a crash or power loss leaves either the old file or the new one, never a
// mixture, and no content is ever readable by other users, not even for a moment.

#include <QByteArray>
#include <QString>

#include <optional>
#include <stdexcept>

namespace zevi {

// A file that could not be read or written; the message names the path and the system's reason.
class FileError : public std::runtime_error {
public:
    FileError(const QString &path, const QString &action, int errorNumber);

    QString path() const { return m_path; }
    int errorNumber() const { return m_errorNumber; }

private:
    QString m_path;
    int m_errorNumber;
};

// Writes the bytes to a temporary file (mode 0600) beside the target, flushes it to the disk and
// renames it over the target. Missing parent directories are created with mode 0700.
// Throws FileError; the target is then untouched and no temporary file is left behind.
void writeFileAtomically(const QString &path, const QByteArray &bytes);

// The whole content; nothing when the file does not exist. Throws FileError when it exists but
// cannot be read (no permission, a directory, an I/O error).
std::optional<QByteArray> readFile(const QString &path);

// The name under which an unreadable file's content is kept aside: "<path>.unreadable".
QString keptAsidePath(const QString &path);

// Saves a copy of content we could not make sense of before anything can overwrite it; only the
// newest copy is kept, and empty content is not worth one. With no content (the file could not even be read) the file itself is
// moved aside. Never throws: false when nothing could be kept.
bool keepAside(const QString &path, const std::optional<QByteArray> &content);

}  // namespace zevi
