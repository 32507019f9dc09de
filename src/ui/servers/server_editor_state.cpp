#include "ui/servers/server_editor_state.h"

#include "core/common/text.h"

namespace zevi {

namespace {

using Options = std::vector<std::pair<QString, QString>>;

const Options &flowOptions()
{
    static const Options options{{QString(), QStringLiteral("Нет")},
                                 {QStringLiteral("xtls-rprx-vision"), QStringLiteral("XTLS-RPRX-Vision")},
                                 {QStringLiteral("xtls-rprx-vision-udp443"), QStringLiteral("XTLS-RPRX-Vision-UDP443")}};
    return options;
}

const Options &networkOptions()
{
    static const Options options{{QStringLiteral("tcp"), QStringLiteral("TCP")},
                                 {QStringLiteral("kcp"), QStringLiteral("mKCP")},
                                 {QStringLiteral("ws"), QStringLiteral("WebSocket")},
                                 {QStringLiteral("h2"), QStringLiteral("HTTP/2")},
                                 {QStringLiteral("quic"), QStringLiteral("QUIC")},
                                 {QStringLiteral("grpc"), QStringLiteral("gRPC")},
                                 {QStringLiteral("httpupgrade"), QStringLiteral("HTTPUpgrade")},
                                 {QStringLiteral("xhttp"), QStringLiteral("XHTTP")}};
    return options;
}

const Options &headerOptions()
{
    static const Options options{{QStringLiteral("none"), QStringLiteral("None")}, {QStringLiteral("http"), QStringLiteral("HTTP")}};
    return options;
}

const Options &xhttpModeOptions()
{
    static const Options options{{QStringLiteral("auto"), QStringLiteral("Авто")},
                                 {QStringLiteral("packet-up"), QStringLiteral("packet-up")},
                                 {QStringLiteral("stream-up"), QStringLiteral("stream-up")},
                                 {QStringLiteral("stream-one"), QStringLiteral("stream-one")}};
    return options;
}

const Options &securityOptions()
{
    static const Options options{{QStringLiteral("none"), QStringLiteral("Нет")},
                                 {QStringLiteral("tls"), QStringLiteral("TLS")},
                                 {QStringLiteral("reality"), QStringLiteral("Reality")}};
    return options;
}

const Options &fingerprintOptions()
{
    static const Options options{{QStringLiteral("chrome"), QStringLiteral("Chrome")},
                                 {QStringLiteral("firefox"), QStringLiteral("Firefox")},
                                 {QStringLiteral("safari"), QStringLiteral("Safari")},
                                 {QStringLiteral("ios"), QStringLiteral("iOS")},
                                 {QStringLiteral("android"), QStringLiteral("Android")},
                                 {QStringLiteral("edge"), QStringLiteral("Edge")},
                                 {QStringLiteral("360"), QStringLiteral("360")},
                                 {QStringLiteral("qq"), QStringLiteral("QQ")},
                                 {QStringLiteral("random"), QStringLiteral("Случайный")},
                                 {QStringLiteral("randomized"), QStringLiteral("Случайный (новый)")}};
    return options;
}

// The member's value as text, "" when absent.
QString textAt(const Json &object, const char *key)
{
    return object.is_object() ? jsonTextAt(object, key) : QString();
}

bool has(const Json &object, const char *key)
{
    return object.is_object() && object.contains(key);
}

// The object under `key`, put there (empty) when missing or not an object.
Json &objectAt(Json &parent, const std::string &key)
{
    Json &child = parent[key];
    if (!child.is_object())
        child = Json::object();
    return child;
}

// The first element of a non-empty list whose first element is an object.
Json *firstObject(Json &object, const char *key)
{
    if (!object.is_object())
        return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_array() || found->empty() || !found->front().is_object())
        return nullptr;
    return &found->front();
}

QString labelOf(const Options &options, const QString &key)
{
    for (const auto &[optionKey, label] : options) {
        if (optionKey == key)
            return label;
    }
    return key;
}

QString pretty(const Json &value)
{
    return fromStd(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

EditorRow textRow(const QString &key, const QString &title, const QString &text, const QString &hint = {})
{
    EditorRow row;
    row.key = key;
    row.kind = QStringLiteral("text");
    row.title = title;
    row.value = ServerEditState::shown(text, hint);
    row.current = text;
    row.hint = hint;
    return row;
}

EditorRow pickRow(const QString &key, const QString &title, const Options &options, const QString &current)
{
    EditorRow row;
    row.key = key;
    row.kind = QStringLiteral("pick");
    row.title = title;
    row.value = labelOf(options, current);
    row.current = current;
    row.options = options;
    return row;
}

EditorRow jsonRow(const QString &key, const QString &title, const Json *value)
{
    EditorRow row;
    row.key = key;
    row.kind = QStringLiteral("json");
    row.title = title;
    row.current = value ? pretty(*value) : QString();
    row.value = value ? row.current : QStringLiteral("Не задано");
    row.hint = QStringLiteral("{ }");
    return row;
}

}  // namespace

ServerEditState::ServerEditState(const Server &server)
    : m_protocol(server.protocol), m_name(server.remark)
{
    // A deep copy through text, as the saved object will be.
    m_o = parseJson(dumpJson(server.outbound())).value_or(Json::object());
    if (!m_o.is_object())
        m_o = Json::object();
}

QString ServerEditState::shown(const QString &text, const QString &hint)
{
    if (text.isEmpty())
        return hint.isEmpty() ? QStringLiteral("Не задано") : hint;
    if (text.size() > 26)
        return text.left(25) + QStringLiteral("…");
    return text;
}

QString ServerEditState::protocolName(const QString &protocol)
{
    static const Options names{{QStringLiteral("vless"), QStringLiteral("VLESS")},
                               {QStringLiteral("vmess"), QStringLiteral("VMess")},
                               {QStringLiteral("trojan"), QStringLiteral("Trojan")},
                               {QStringLiteral("shadowsocks"), QStringLiteral("Shadowsocks")},
                               {QStringLiteral("hysteria"), QStringLiteral("Hysteria2")},
                               {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
                               {QStringLiteral("socks"), QStringLiteral("SOCKS")}};
    return labelOf(names, protocol);
}

Json &ServerEditState::stream()
{
    return objectAt(m_o, "streamSettings");
}

QString ServerEditState::network()
{
    const Json &s = stream();
    return has(s, "network") ? textAt(s, "network") : QStringLiteral("tcp");
}

QString ServerEditState::security()
{
    const Json &s = stream();
    return has(s, "security") ? textAt(s, "security") : QStringLiteral("none");
}

Json &ServerEditState::net()
{
    const QString kind = network();
    const QString key = kind == QLatin1String("h2") ? QStringLiteral("httpSettings") : kind + QStringLiteral("Settings");
    return objectAt(stream(), toStd(key));
}

Json &ServerEditState::tls()
{
    return objectAt(stream(), toStd(security() + QStringLiteral("Settings")));
}

Json *ServerEditState::peer()
{
    Json &settings = objectAt(m_o, "settings");
    if (Json *first = firstObject(settings, "vnext"))
        return first;
    return firstObject(settings, "servers");
}

Json *ServerEditState::user()
{
    Json *found = peer();
    return found ? firstObject(*found, "users") : nullptr;
}

std::vector<EditorSection> ServerEditState::sections()
{
    std::vector<EditorSection> result;

    EditorRow protocol;
    protocol.key = QStringLiteral("protocol");
    protocol.kind = QStringLiteral("info");
    protocol.title = QStringLiteral("Протокол");
    protocol.value = protocolName(m_protocol);
    result.push_back({QString(), {protocol}});

    EditorSection main{QStringLiteral("Настройки протокола"), {}};
    main.rows.push_back(textRow(QStringLiteral("name"), QStringLiteral("Имя"), m_name));
    if (Json *p = peer()) {
        main.rows.push_back(textRow(QStringLiteral("address"), QStringLiteral("Адрес сервера"), textAt(*p, "address")));
        main.rows.push_back(textRow(QStringLiteral("port"), QStringLiteral("Порт"), textAt(*p, "port")));
        if (Json *u = user(); u && has(*u, "id"))
            main.rows.push_back(textRow(QStringLiteral("uuid"), QStringLiteral("UUID"), textAt(*u, "id")));
        if (has(*p, "password"))
            main.rows.push_back(textRow(QStringLiteral("password"), QStringLiteral("Пароль"), textAt(*p, "password")));
        if (has(*p, "method"))
            main.rows.push_back(textRow(QStringLiteral("method"), QStringLiteral("Шифрование"), textAt(*p, "method")));
    }
    if (textAt(m_o, "protocol") == QLatin1String("vless")) {
        if (Json *u = user())
            main.rows.push_back(pickRow(QStringLiteral("flow"), QStringLiteral("Поток"), flowOptions(), textAt(*u, "flow")));
    }
    result.push_back(std::move(main));

    EditorSection transport{QStringLiteral("Сеть"), {}};
    const QString kind = network();
    transport.rows.push_back(pickRow(QStringLiteral("network"), QStringLiteral("Сеть"), networkOptions(), kind));
    if (kind == QLatin1String("tcp")) {
        const Json &header = net().contains("header") ? net()["header"] : Json();
        const QString type = has(header, "type") ? textAt(header, "type") : QStringLiteral("none");
        transport.rows.push_back(pickRow(QStringLiteral("headerType"), QStringLiteral("Header type"), headerOptions(), type));
    }
    static const QStringList hosted{QStringLiteral("ws"), QStringLiteral("httpupgrade"), QStringLiteral("xhttp"), QStringLiteral("h2")};
    if (hosted.contains(kind)) {
        transport.rows.push_back(textRow(QStringLiteral("host"), QStringLiteral("Хост"), textAt(net(), "host")));
        transport.rows.push_back(textRow(QStringLiteral("path"), QStringLiteral("Путь"), textAt(net(), "path")));
    }
    if (kind == QLatin1String("grpc"))
        transport.rows.push_back(textRow(QStringLiteral("serviceName"), QStringLiteral("Имя сервиса"), textAt(net(), "serviceName")));
    if (kind == QLatin1String("xhttp")) {
        const QString mode = has(net(), "mode") ? textAt(net(), "mode") : QStringLiteral("auto");
        transport.rows.push_back(pickRow(QStringLiteral("xhttpMode"), QStringLiteral("Режим XHTTP"), xhttpModeOptions(), mode));
    }
    {
        Json &s = stream();
        const auto mask = s.find("finalmask");
        transport.rows.push_back(jsonRow(QStringLiteral("finalmask"), QStringLiteral("FinalMask"), mask == s.end() ? nullptr : &*mask));
    }
    result.push_back(std::move(transport));

    EditorSection encryption{QStringLiteral("Шифрование"), {}};
    const QString sec = security();
    encryption.rows.push_back(pickRow(QStringLiteral("security"), QStringLiteral("TLS"), securityOptions(), sec));
    if (sec != QLatin1String("none")) {
        Json &t = tls();
        const QString fingerprint = has(t, "fingerprint") ? textAt(t, "fingerprint") : QStringLiteral("chrome");
        encryption.rows.push_back(pickRow(QStringLiteral("fingerprint"), QStringLiteral("Отпечаток"), fingerprintOptions(), fingerprint));
        encryption.rows.push_back(textRow(QStringLiteral("serverName"), QStringLiteral("Имя сервера"), textAt(t, "serverName")));
    }
    if (sec == QLatin1String("tls")) {
        Json &t = tls();
        QStringList alpn;
        if (has(t, "alpn") && t["alpn"].is_array()) {
            for (const Json &piece : t["alpn"])
                alpn << jsonText(piece);
        } else if (has(t, "alpn")) {
            alpn << textAt(t, "alpn");
        }
        encryption.rows.push_back(textRow(QStringLiteral("alpn"), QStringLiteral("ALPN"), alpn.join(QLatin1Char(',')),
                                          QStringLiteral("h2,http/1.1")));
        EditorRow insecure;
        insecure.key = QStringLiteral("allowInsecure");
        insecure.kind = QStringLiteral("switch");
        insecure.title = QStringLiteral("Разрешить небезопасный");
        insecure.subtitle = QStringLiteral("Не проверять сертификат");
        insecure.checked = has(t, "allowInsecure") && t["allowInsecure"] == true;
        encryption.rows.push_back(insecure);
    }
    if (sec == QLatin1String("reality")) {
        Json &t = tls();
        encryption.rows.push_back(textRow(QStringLiteral("publicKey"), QStringLiteral("Публичный ключ"), textAt(t, "publicKey")));
        encryption.rows.push_back(textRow(QStringLiteral("shortId"), QStringLiteral("Short ID"), textAt(t, "shortId")));
        encryption.rows.push_back(textRow(QStringLiteral("spiderX"), QStringLiteral("SpiderX"), textAt(t, "spiderX")));
        encryption.rows.push_back(textRow(QStringLiteral("mldsa65Verify"), QStringLiteral("mldsa65Verify"), textAt(t, "mldsa65Verify")));
    }
    result.push_back(std::move(encryption));

    EditorSection advanced{QStringLiteral("Для опытных"), {}};
    advanced.rows.push_back(jsonRow(QStringLiteral("outbound"), QStringLiteral("Весь выход (outbound)"), &m_o));
    result.push_back(std::move(advanced));
    return result;
}

void ServerEditState::editText(const QString &key, const QString &raw)
{
    m_dirty = true;
    const QString text = trimText(raw);
    const std::string value = toStd(text);
    if (key == QLatin1String("name")) {
        m_name = text;
    } else if (key == QLatin1String("address") || key == QLatin1String("password") || key == QLatin1String("method")) {
        if (Json *p = peer())
            (*p)[toStd(key)] = value;
    } else if (key == QLatin1String("port")) {
        bool ok = false;
        const int port = text.toInt(&ok);
        if (Json *p = peer(); p && ok)
            (*p)["port"] = port;
    } else if (key == QLatin1String("uuid")) {
        if (Json *u = user())
            (*u)["id"] = value;
    } else if (key == QLatin1String("host") || key == QLatin1String("path") || key == QLatin1String("serviceName")) {
        net()[toStd(key)] = value;
    } else if (key == QLatin1String("serverName") || key == QLatin1String("publicKey") || key == QLatin1String("shortId")
               || key == QLatin1String("spiderX")) {
        tls()[toStd(key)] = value;
    } else if (key == QLatin1String("mldsa65Verify")) {
        if (text.isEmpty())
            tls().erase("mldsa65Verify");
        else
            tls()["mldsa65Verify"] = value;
    } else if (key == QLatin1String("alpn")) {
        if (text.isEmpty()) {
            tls().erase("alpn");
        } else {
            Json list = Json::array();
            for (const QString &piece : text.split(QLatin1Char(',')))
                list.push_back(toStd(trimText(piece)));
            tls()["alpn"] = std::move(list);
        }
    }
}

void ServerEditState::pick(const QString &key, const QString &picked)
{
    m_dirty = true;
    const std::string value = toStd(picked);
    if (key == QLatin1String("flow")) {
        if (Json *u = user())
            (*u)["flow"] = value;
    } else if (key == QLatin1String("network")) {
        stream()["network"] = value;
    } else if (key == QLatin1String("headerType")) {
        net()["header"] = Json{{"type", value}};
    } else if (key == QLatin1String("xhttpMode")) {
        net()["mode"] = value;
    } else if (key == QLatin1String("security")) {
        stream()["security"] = value;
    } else if (key == QLatin1String("fingerprint")) {
        tls()["fingerprint"] = value;
    }
}

void ServerEditState::setSwitch(const QString &key, bool on)
{
    m_dirty = true;
    if (key == QLatin1String("allowInsecure"))
        tls()["allowInsecure"] = on;
}

bool ServerEditState::editJson(const QString &key, const QString &text)
{
    std::optional<Json> decoded;
    if (!trimText(text).isEmpty()) {
        decoded = parseJson(text);
        if (!decoded)
            return false;
    }
    m_dirty = true;
    if (key == QLatin1String("finalmask")) {
        if (decoded)
            stream()["finalmask"] = std::move(*decoded);
        else
            stream().erase("finalmask");
    } else if (key == QLatin1String("outbound")) {
        if (decoded && decoded->is_object())
            m_o = std::move(*decoded);
    }
    return true;
}

}  // namespace zevi
