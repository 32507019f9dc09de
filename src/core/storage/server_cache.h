#pragma once
// What parsing a stored share link derives (name, protocol, address, port, transport,
// security), kept between starts in $XDG_CACHE_HOME/zevi/servers.cache so that a large list opens
// without parsing every link again. Entries are keyed by the link's exact text, so one can only
// ever describe that link; a cache written by another version of the parser is ignored. Losing
// it costs one parse of every link at the next start, nothing more.

#include "features/subscription/domain/server.h"

#include <QHash>
#include <QString>

#include <optional>
#include <vector>

namespace zevi {

class ServerCache {
public:
    // An empty cache when the file is missing, unreadable or from another parser.
    static ServerCache read(const QString &path);
    // Every link source of `list` whose server is as parsed (not edited); failures only logged.
    static void write(const QString &path, const std::vector<Subscription> &list);

    // The server of `source`, its outbound made from the link when first read; nothing when the
    // cache does not know it.
    std::optional<Server> find(const QString &source) const;
    // True when `list` has a server the cache could hold but does not.
    bool missesAny(const std::vector<Subscription> &list) const;

private:
    QHash<QString, Server> m_servers;
};

}  // namespace zevi
