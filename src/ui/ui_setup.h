#pragma once
// What every engine that shows zevi's screens needs: the bundled fonts and the image providers.

class QQmlEngine;

namespace zevi {

void installUi(QQmlEngine &engine);

}  // namespace zevi
