#pragma once
// What the desktop shows of a link a phone sent before the user agrees to import it: enough to
// recognise one's own provider, not the secret part of the address.

#include <QString>

namespace zevi {

// A subscription address as its host and "/••••••"; a share link as its scheme and host; an
// application link by what it carries; "" for empty text. More lines add "и ещё N".
QString maskedImportText(const QString &text);

}  // namespace zevi
