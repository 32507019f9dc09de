#pragma once
// Where the program keeps its files. The XDG variables are read on every call, so a test can
// point the whole program at a temporary home.

#include <QString>

namespace zevi {

// $XDG_DATA_HOME/zevi, by default ~/.local/share/zevi: subscriptions and other state.
QString applicationSupportDir();
// The run directory under the application-support directory: the core's configuration, markers.
QString runDir();
// $XDG_CONFIG_HOME/zevi, by default ~/.config/zevi: the preference store.
QString configDir();
// $XDG_CACHE_HOME/zevi, by default ~/.cache/zevi: what can be rebuilt and may be lost.
QString cacheDir();

// Creates the directory and its missing ancestors, each new one with mode 0700; directories that
// already exist keep their mode. False when a part cannot be created or is not a directory.
bool makePrivateDirectory(const QString &path);

}  // namespace zevi
