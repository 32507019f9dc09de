#include "core/storage/server_cache.h"

#include "features/subscription/domain/link_parser.h"
#include "platform/atomic_file.h"

#include <QLoggingCategory>

#include <algorithm>
#include <cstring>

namespace zevi {

namespace {

Q_LOGGING_CATEGORY(lcServerCache, "zevi.storage.cache")

constexpr quint32 kMagic = 0x7a767363;  // "zvsc"; read in the other byte order it does not match
constexpr quint32 kFormat = 2;

// Native byte order and UTF-16 as in memory: the cache never leaves the machine, and reading it
// is a copy per text rather than a conversion.
void put(QByteArray &out, quint32 value)
{
    out.append(reinterpret_cast<const char *>(&value), sizeof value);
}

void put(QByteArray &out, const QString &text)
{
    put(out, quint32(text.size()));
    out.append(reinterpret_cast<const char *>(text.constData()), text.size() * qsizetype(sizeof(QChar)));
}

void writeServer(QByteArray &out, const Server &server)
{
    put(out, server.source);
    put(out, server.remark);
    put(out, server.protocol);
    put(out, server.address);
    put(out, quint32(server.port));
    put(out, server.network);
    put(out, server.security);
}

// Reads what put wrote; `ok` turns false for good at the first thing that does not fit.
class Reader {
public:
    explicit Reader(const QByteArray &bytes) : m_at(bytes.constData()), m_end(bytes.constData() + bytes.size()) {}
    bool ok() const { return m_ok; }

    quint32 number()
    {
        quint32 value = 0;
        if (!take(sizeof value))
            return 0;
        std::memcpy(&value, m_at - sizeof value, sizeof value);
        return value;
    }

    QString text()
    {
        const quint32 length = number();
        if (!m_ok || quint64(length) * sizeof(QChar) > quint64(m_end - m_at) || !take(length * sizeof(QChar)))
            return QString();
        QString text(qsizetype(length), Qt::Uninitialized);
        std::memcpy(text.data(), m_at - length * sizeof(QChar), length * sizeof(QChar));
        return text;
    }

    // True when the next bytes are `expected`.
    bool matches(const QByteArray &expected)
    {
        return take(size_t(expected.size())) && std::memcmp(m_at - expected.size(), expected.constData(), size_t(expected.size())) == 0;
    }

    // Protocols, transports and kinds of security repeat on every server: one copy each.
    QString shared(QHash<QString, QString> &seen)
    {
        QString value = text();
        const auto known = seen.constFind(value);
        if (known != seen.cend())
            return *known;
        seen.insert(value, value);
        return value;
    }

private:
    bool take(size_t size)
    {
        if (!m_ok || size > size_t(m_end - m_at)) {
            m_ok = false;
            return false;
        }
        m_at += size;
        return true;
    }

    const char *m_at;
    const char *m_end;
    bool m_ok = true;
};

// What this parser derives from one link of each kind: a cache made by a parser that reads any
// of them differently is not used. The program's version is part of it too.
QByteArray parserFingerprint()
{
    static const QByteArray fingerprint = [] {
        static const char *const links[] = {
            "vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0@a.example.com:443?type=ws&security=tls&path=%2Fws&sni=a.example.com#%F0%9F%87%A9%F0%9F%87%AA%20A",
            "vless://0f1e2d3c-4b5a-6978-8695-a4b3c2d1e0f0@b.example.com:443?security=reality&pbk=KEY&sid=ab&sni=www.example.org&type=tcp#B|x",
            "vmess://eyJ2IjoiMiIsInBzIjoiQyIsImFkZCI6ImMuZXhhbXBsZS5jb20iLCJwb3J0IjoiNDQzIiwiaWQiOiIwZjFlMmQzYy00YjVhLTY5NzgtODY5NS1hNGIzYzJkMWUwZjAiLCJhaWQiOiIwIiwibmV0IjoiZ3JwYyIsInRscyI6InRscyJ9",
            "trojan://secret@d.example.com:443?sni=d.example.com&type=grpc#D",
            "ss://Y2hhY2hhMjAtaWV0Zi1wb2x5MTMwNTpwYXNz@e.example.com:8388#E",
            "hy2://auth@f.example.com:443/?sni=f.example.com#F",
            "wg://cHJpdmF0ZWtleQ@g.example.com:51820?publickey=cHVibGlj&address=10.0.0.2/32#G",
            "socks://dXNlcjpwYXNz@h.example.com:1080#H",
        };
        QByteArray bytes;
        put(bytes, QStringLiteral(ZEVI_VERSION));
        for (const char *link : links) {
            const std::optional<Server> server = parseLink(QString::fromLatin1(link));
            if (server)
                writeServer(bytes, *server);
            else
                put(bytes, QString());
        }
        return bytes;
    }();
    return fingerprint;
}

bool cacheable(const Server &server)
{
    return !server.fixedId && !server.fullConfig && !server.source.startsWith(QLatin1Char('{'));
}

}  // namespace

ServerCache ServerCache::read(const QString &path)
{
    ServerCache cache;
    std::optional<QByteArray> bytes;
    try {
        bytes = readFile(path);
    } catch (const FileError &) {
        return cache;
    }
    if (!bytes)
        return cache;
    Reader in(*bytes);
    const QByteArray &fingerprint = parserFingerprint();
    if (in.number() != kMagic || in.number() != kFormat || in.number() != quint32(fingerprint.size()))
        return cache;
    if (!in.matches(fingerprint))
        return cache;
    const quint32 count = in.number();
    cache.m_servers.reserve(qsizetype(std::min<quint32>(count, 1u << 20)));
    QHash<QString, QString> seen;
    for (quint32 i = 0; i < count && in.ok(); ++i) {
        Server server;
        server.source = in.text();
        server.remark = in.text();
        server.protocol = in.shared(seen);
        server.address = in.text();
        server.port = int(in.number());
        server.network = in.shared(seen);
        server.security = in.shared(seen);
        server.setOutboundFromLink(server.source);
        const QString source = server.source;
        cache.m_servers.insert(source, std::move(server));
    }
    if (!in.ok()) {
        qCWarning(lcServerCache) << "the server cache is damaged and is not used";
        cache.m_servers.clear();
    }
    return cache;
}

void ServerCache::write(const QString &path, const std::vector<Subscription> &list)
{
    const QByteArray &fingerprint = parserFingerprint();
    QByteArray bytes;
    put(bytes, kMagic);
    put(bytes, kFormat);
    put(bytes, quint32(fingerprint.size()));
    bytes.append(fingerprint);
    quint32 count = 0;
    for (const Subscription &subscription : list)
        for (const Server &server : subscription.servers)
            count += cacheable(server) ? 1 : 0;
    put(bytes, count);
    for (const Subscription &subscription : list)
        for (const Server &server : subscription.servers)
            if (cacheable(server))
                writeServer(bytes, server);
    try {
        writeFileAtomically(path, bytes);
    } catch (const FileError &error) {
        qCWarning(lcServerCache) << "the server cache cannot be written:" << error.what();
    }
}

bool ServerCache::missesAny(const std::vector<Subscription> &list) const
{
    for (const Subscription &subscription : list)
        for (const Server &server : subscription.servers)
            if (cacheable(server) && !m_servers.contains(server.source))
                return true;
    return false;
}

std::optional<Server> ServerCache::find(const QString &source) const
{
    const auto it = m_servers.constFind(source);
    if (it == m_servers.cend())
        return std::nullopt;
    return *it;
}

}  // namespace zevi
