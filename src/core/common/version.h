#pragma once
// The program's own version, from the project version in CMakeLists.txt.

#include <QString>

namespace zevi {

inline const QString kProgramVersion = QStringLiteral(ZEVI_VERSION);

}  // namespace zevi
