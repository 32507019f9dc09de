#pragma once
// The process's limit of open files.

namespace zevi {

// Raises the soft limit to the hard one, as servers do: the window serves a page on the local
// network, and no burst of connections should make saving a file fail. False when refused.
bool raiseOpenFileLimit();

}  // namespace zevi
