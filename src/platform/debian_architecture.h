#pragma once
// Architecture names as Debian packages spell them.

#include <QString>
#include <QSysInfo>

namespace zevi {

// The Debian name for a CPU architecture as Qt names it ("x86_64" -> "amd64", "arm" -> "armhf");
// a name without a Debian counterpart passes unchanged.
QString debianArchitectureOf(const QString &qtArchitecture, QSysInfo::Endian byteOrder);

// The architecture this program runs as: the one its own package was installed for, so a release
// package for it installs beside the same libraries.
QString debianArchitecture();

}  // namespace zevi
