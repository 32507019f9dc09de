#pragma once
// What every engine that shows zevi's screens needs: the bundled fonts, the image providers and
// the pace at which asynchronous screens are made.

class QQmlEngine;

namespace zevi {

void installUi(QQmlEngine &engine);

}  // namespace zevi
