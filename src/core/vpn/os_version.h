#pragma once
// The operating system's version as subscription panels are told it.

#include <QString>

namespace zevi {

// "<ID> <VERSION_ID>" of an os-release document, e.g. "debian 12"; the kernel release when the
// document names no version (rolling distributions, a missing file).
QString osVersionOf(const QString &osRelease, const QString &kernelRelease);

// Of this machine: /etc/os-release, else /usr/lib/os-release, else the running kernel's release.
QString osVersion();

}  // namespace zevi
