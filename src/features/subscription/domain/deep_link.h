#pragma once
// Application links (zevi:, happ:, incy:) and the tests every import path shares.

#include <QString>

#include <stdexcept>

namespace zevi {

// An application link that is broken or carries nothing importable. what() is the user's sentence.
class DeepLinkException : public std::runtime_error {
public:
    DeepLinkException();
    QString message() const;
};

// The payload of an application link, or the trimmed input when it is not one.
QString parseDeepLink(const QString &text);

bool isImportable(const QString &text);
bool looksLikeShareLink(const QString &text);

}  // namespace zevi
