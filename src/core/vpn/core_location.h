#pragma once
// Where the xray executable and its geo files (geoip.dat, geosite.dat) are. Looked up in order:
// $ZEVI_CORE_DIR; "core" beside the program; the user's core directory that zevi installs into
// ($XDG_DATA_HOME/zevi/core); the package's core directory (lib/zevi/core under the install
// prefix); `xray` on PATH. The geo files are looked for beside the executable, then in
// /usr/local/share/xray and /usr/share/xray.

#include <QString>
#include <QStringList>

namespace zevi {

struct CoreSearch {
    QString configuredDir;  // $ZEVI_CORE_DIR; empty when unset
    QString programDir;     // the directory of the running program
    QString pathVariable;   // $PATH
    QStringList sharedAssetDirs{QStringLiteral("/usr/local/share/xray"), QStringLiteral("/usr/share/xray")};
    QString userDir;        // where zevi installs the core; empty: not searched

    // The running program's.
    static CoreSearch standard();
};

// Which of the places above the core was found in.
enum class CoreSource { none, configured, besideProgram, user, package, path };

// Russian, for the diagnostics page and `zevi-cli core status`.
QString describe(CoreSource source);

// $XDG_DATA_HOME/zevi/core: the directory zevi installs the core into.
QString userCoreDir();

struct CoreLocation {
    QString executable;  // where the core is, or where it was expected when `found` is false
    QString assetDir;    // XRAY_LOCATION_ASSET
    bool found = false;
    CoreSource source = CoreSource::none;

    static CoreLocation find(const CoreSearch &search = CoreSearch::standard());
};

}  // namespace zevi
