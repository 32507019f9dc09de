#pragma once
// What every engine that shows zevi's screens needs: the bundled fonts, the image providers and
// the pace at which asynchronous screens are made.

#include <QString>

class QQmlEngine;

namespace zevi {

// The colour emoji font (Debian's fonts-noto-color-emoji) that draws flags and emoji in names.
inline const QString kEmojiFamily = QStringLiteral("Noto Color Emoji");

void installUi(QQmlEngine &engine);

}  // namespace zevi
