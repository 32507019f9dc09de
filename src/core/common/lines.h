#pragma once
// Splitting pasted text into the entries a user meant, one per line.

#include <QString>
#include <QStringList>

namespace zevi {

// The text's lines (split at any CR/LF), each trimmed, blank ones dropped.
QStringList nonBlankLines(const QString &text);

}  // namespace zevi
