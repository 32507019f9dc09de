/*
 * Converts AppSettings to and from a JSON object through one table that pairs each JSON key with a
 * pointer to a member. Enum members are written by name from the name arrays and read back only by
 * an exact name. toJson walks the table in order. fromJson walks the stored object, finding each
 * key's field first by position and then through a hash index. Unknown keys and nulls are skipped,
 * and an unknown enum name keeps the default, but a value of the wrong kind for a bool, number,
 * text or list field makes the whole read fail.
 */
#include "features/settings/app_settings.h"

#include <array>
#include <limits>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>

namespace zevi {

namespace {

// Names in declaration order: a value's name is names[int(value)].
constexpr std::array<std::string_view, 3> routingModeNames = {"subscription", "global", "ruDirect"};
constexpr std::array<std::string_view, 2> pingMethodNames = {"tcp", "realDelay"};
constexpr std::array<std::string_view, 2> proxyModeNames = {"tun", "proxyOnly"};
constexpr std::array<std::string_view, 3> splitModeNames = {"off", "onlySelected", "exceptSelected"};
constexpr std::array<std::string_view, 3> themeNames = {"dark", "light", "system"};

// Chosen at compile time; any enum type not tested here falls through to the theme names.
template <typename E>
constexpr std::span<const std::string_view> namesOf()
{
    if constexpr (std::is_same_v<E, RoutingMode>)
        return routingModeNames;
    else if constexpr (std::is_same_v<E, PingMethod>)
        return pingMethodNames;
    else if constexpr (std::is_same_v<E, ProxyMode>)
        return proxyModeNames;
    else if constexpr (std::is_same_v<E, SplitMode>)
        return splitModeNames;
    else
        return themeNames;
}

// The value must be a declared enumerator: the index into the names is not checked.
template <typename E>
QString nameOf(E value)
{
    const std::string_view name = namesOf<E>()[size_t(value)];
    return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

// The value named exactly by the text; the fallback for anything else.
template <typename E>
E enumValue(const Json &value, E fallback)
{
    if (!value.is_string())
        return fallback;
    const auto &text = value.get_ref<const std::string &>();
    const auto names = namesOf<E>();
    for (size_t i = 0; i < names.size(); ++i) {
        // Names are compared exactly, so "Dark" does not match "dark".
        if (names[i] == text)
            return E(i);
    }
    return fallback;
}

// Every element in its text form; nothing when the value is not a list.
std::optional<QStringList> list(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    QStringList texts;
    texts.reserve(qsizetype(value.size()));
    // Elements of any type are turned into text by jsonText.
    for (const Json &element : value)
        texts.append(jsonText(element));
    return texts;
}

// Only JSON integers within T's range are accepted. 1500.0, or 3000000000 for an int field, gives
// nothing, and fromJson then fails.
template <typename T>
std::optional<T> integerOf(const Json &value)
{
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<T>::max()))
            return std::nullopt;
        return T(u);
    }
    if (value.is_number_integer()) {
        const auto i = value.get<std::int64_t>();
        if (i < std::int64_t(std::numeric_limits<T>::min()) || i > std::int64_t(std::numeric_limits<T>::max()))
            return std::nullopt;
        return T(i);
    }
    return std::nullopt;
}

using Member = std::variant<bool AppSettings::*, int AppSettings::*, qint64 AppSettings::*, QString AppSettings::*,
                            QStringList AppSettings::*, ProxyMode AppSettings::*, RoutingMode AppSettings::*,
                            SplitMode AppSettings::*, PingMethod AppSettings::*, ThemeSetting AppSettings::*>;

// One row of the table: the JSON key and the member it reads and writes.
struct Field {
    const char *key;
    Member member;
};

// The row order is the order toJson writes and the order fromJson's position check expects. A new
// field needs only a row here, with the count in the type raised to match.
const std::array<Field, 49> fields = {{
    {"autoConnectOnLaunch", &AppSettings::autoConnectOnLaunch},
    {"autoConnectOnBoot", &AppSettings::autoConnectOnBoot},
    {"autoSelect", &AppSettings::autoSelect},
    {"preferredProtocol", &AppSettings::preferredProtocol},
    {"proxyMode", &AppSettings::proxyMode},
    {"killSwitch", &AppSettings::killSwitch},
    {"systemProxy", &AppSettings::systemProxy},
    {"dataNoticeAccepted", &AppSettings::dataNoticeAccepted},
    {"dismissedUpdate", &AppSettings::dismissedUpdate},
    {"dismissedAnnouncement", &AppSettings::dismissedAnnouncement},
    {"updatePromptVersion", &AppSettings::updatePromptVersion},
    {"updatePromptAt", &AppSettings::updatePromptAt},
    {"statsEnabled", &AppSettings::statsEnabled},
    {"statsNoticeShown", &AppSettings::statsNoticeShown},
    {"pushEnabled", &AppSettings::pushEnabled},
    {"mtu", &AppSettings::mtu},
    {"routingMode", &AppSettings::routingMode},
    {"domainStrategy", &AppSettings::domainStrategy},
    {"directRules", &AppSettings::directRules},
    {"proxyRules", &AppSettings::proxyRules},
    {"blockRules", &AppSettings::blockRules},
    {"torrentDirect", &AppSettings::torrentDirect},
    {"blockQuic", &AppSettings::blockQuic},
    {"sniffing", &AppSettings::sniffing},
    {"splitMode", &AppSettings::splitMode},
    {"splitApps", &AppSettings::splitApps},
    {"fragment", &AppSettings::fragment},
    {"fragmentLength", &AppSettings::fragmentLength},
    {"fragmentDelay", &AppSettings::fragmentDelay},
    {"mux", &AppSettings::mux},
    {"muxConcurrency", &AppSettings::muxConcurrency},
    {"fingerprint", &AppSettings::fingerprint},
    {"remoteDns", &AppSettings::remoteDns},
    {"directDns", &AppSettings::directDns},
    {"ipv6", &AppSettings::ipv6},
    {"pingMethod", &AppSettings::pingMethod},
    {"pingUrl", &AppSettings::pingUrl},
    {"sortByPing", &AppSettings::sortByPing},
    {"pingOnOpen", &AppSettings::pingOnOpen},
    {"updateOnLaunch", &AppSettings::updateOnLaunch},
    {"updateHours", &AppSettings::updateHours},
    {"userAgent", &AppSettings::userAgent},
    {"sendHwid", &AppSettings::sendHwid},
    {"hwidOverride", &AppSettings::hwidOverride},
    {"socksPort", &AppSettings::socksPort},
    {"httpPort", &AppSettings::httpPort},
    {"allowLan", &AppSettings::allowLan},
    {"theme", &AppSettings::theme},
    {"logLevel", &AppSettings::logLevel},
}};

// Built once, on first use. The keys view the string literals in the table; on a duplicate key
// emplace keeps the first row.
const std::unordered_map<std::string_view, const Member *> &fieldsByKey()
{
    static const auto index = [] {
        std::unordered_map<std::string_view, const Member *> map;
        map.reserve(fields.size());
        for (const Field &field : fields)
            map.emplace(field.key, &field.member);
        return map;
    }();
    return index;
}

// One overload per member type, chosen by the member pointer that std::visit passes in.
Json written(bool value) { return value; }
Json written(int value) { return value; }
Json written(qint64 value) { return value; }
Json written(const QString &value) { return toStd(value); }

Json written(const QStringList &value)
{
    Json list = Json::array();
    for (const QString &item : value)
        list.push_back(toStd(item));
    return list;
}

// Enums are written by name, not by number, so reordering the enumerators does not change stored
// settings.
template <typename E>
    requires std::is_enum_v<E>
Json written(E value)
{
    const std::string_view name = namesOf<E>()[size_t(value)];
    return std::string(name);
}

// Null has been handled by the caller: it keeps the default for every kind of field.
bool read(const Json &value, bool &into)
{
    if (!value.is_boolean())
        return false;
    into = value.get<bool>();
    return true;
}

// A fractional or out-of-range number fails, and the field is left as it was.
bool read(const Json &value, int &into)
{
    const auto number = integerOf<int>(value);
    if (number)
        into = *number;
    return number.has_value();
}

bool read(const Json &value, qint64 &into)
{
    const auto number = integerOf<qint64>(value);
    if (number)
        into = *number;
    return number.has_value();
}

// Only strings are accepted here, while list elements of any type are converted.
bool read(const Json &value, QString &into)
{
    if (!value.is_string())
        return false;
    into = jsonText(value);
    return true;
}

bool read(const Json &value, QStringList &into)
{
    auto items = list(value);
    if (items)
        into = std::move(*items);
    return items.has_value();
}

// Never fails: an unknown or non-text name leaves the current value, which is the default.
template <typename E>
    requires std::is_enum_v<E>
bool read(const Json &value, E &into)
{
    into = enumValue(value, into);
    return true;
}

}  // namespace

// Public names built from the same arrays used for storage.
QString enumName(RoutingMode value) { return nameOf(value); }
QString enumName(PingMethod value) { return nameOf(value); }
QString enumName(ProxyMode value) { return nameOf(value); }
QString enumName(SplitMode value) { return nameOf(value); }
QString enumName(ThemeSetting value) { return nameOf(value); }

// Every field in the table is written, in table order, and never as null.
Json AppSettings::toJson() const
{
    Json object = Json::object();
    for (const Field &field : fields)
        std::visit([&](auto member) { object[field.key] = written(this->*member); }, field.member);
    return object;
}

std::optional<AppSettings> AppSettings::fromJson(const Json &object)
{
    if (!object.is_object())
        return std::nullopt;
    AppSettings settings;
    const auto &index = fieldsByKey();
    // One pass over the stored keys; every field starts at its default, so the order does not matter.
    // A stored object is normally in the written order, which spares the hash lookup.
    size_t position = 0;
    for (auto it = object.begin(); it != object.end(); ++it, ++position) {
        // A null keeps the default, whatever kind of field it is.
        if (it->is_null())
            continue;
        const Member *member = nullptr;
        // position counts every stored key, nulls and unknown keys included, so one extra key
        // sends each later key to the hash lookup.
        if (position < fields.size() && it.key() == fields[position].key) {
            member = &fields[position].member;
        } else {
            const auto found = index.find(it.key());
            if (found == index.end())
                continue;
            member = found->second;
        }
        // Dispatches on the member's type to the matching read overload. A single wrong kind
        // rejects the whole object.
        const bool ok = std::visit([&](auto pointer) { return read(*it, settings.*pointer); }, *member);
        if (!ok)
            return std::nullopt;
    }
    return settings;
}

}  // namespace zevi
