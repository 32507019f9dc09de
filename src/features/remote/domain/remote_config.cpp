/*
 * Turns the remote configuration's JSON text into a RemoteConfig and answers the targeting
 * questions asked of its parts. RemoteConfig::parse rejects text that is not a JSON object, then
 * configFrom reads the known top-level members through small field readers. Those readers treat a
 * missing key and a null alike, and throw Mistyped when a number, list or container has the wrong
 * type, which parse turns into no result for the whole document. Entries of the platform map,
 * pushes and providers that are not objects are only skipped. The matches and active methods
 * combine platform lists, version ceilings compared by compareVersions, and time windows.
 */
#include "features/remote/domain/remote_config.h"

#include "core/common/json.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace zevi {

namespace {

// Unwinds a parse that met a mistyped member; never leaves this file.
struct Mistyped {};

// Saturates instead of wrapping: a rollout of 5000000000 becomes the int maximum, and -5000000000
// becomes the int minimum.
int clampedToInt(qint64 value)
{
    return int(std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Null and missing give the same null pointer, so every reader below treats them alike. The
// pointer points into object and lives only as long as object does.
const Json *present(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return nullptr;
    return &*it;
}

// The fallback is used only for a missing or null key. Any other value, of whatever type, goes
// through jsonText without a type check.
QString textField(const Json &object, const char *key, const QString &fallback = QString())
{
    const Json *value = present(object, key);
    return value ? jsonText(*value) : fallback;
}

// JSON numbers may be fractional or beyond 64 bits; converting those unclamped is undefined.
qint64 truncated(const Json &number)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    // An unsigned value above the qint64 maximum saturates; for example 2^64-1 becomes the qint64
    // maximum.
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        return value > std::uint64_t(kMax) ? kMax : qint64(value);
    }
    if (number.is_number_integer())
        return number.get<std::int64_t>();
    // A double is cut toward zero, so -2.7 gives -2. 0x1p63 is 2^63, the first value above the
    // qint64 maximum, so >= saturates. -2^63 itself fits, hence the strict < below.
    const double value = std::trunc(number.get<double>());
    if (value >= 0x1p63)
        return kMax;
    if (value < -0x1p63)
        return kMin;
    return qint64(value);
}

// A missing or null key gives nothing. A value that is not a number throws, so "until": "soon"
// rejects the whole document.
std::optional<qint64> numberField(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return std::nullopt;
    if (!value->is_number())
        throw Mistyped{};
    return truncated(*value);
}

// A missing list is empty, which the targeting rules read as "every platform". A non-array throws.
// Its elements are converted to text without a type check.
QStringList listField(const Json &object, const char *key)
{
    const Json *value = present(object, key);
    if (!value)
        return {};
    if (!value->is_array())
        throw Mistyped{};
    QStringList list;
    for (const Json &element : *value)
        list.append(jsonText(element));
    return list;
}

// wantObject chooses whether an object or an array is required. Absent or null gives null; any
// other wrong type throws and fails the parse.
const Json *containerMember(const Json &document, const char *key, bool wantObject)
{
    const Json *value = present(document, key);
    if (value && (wantObject ? !value->is_object() : !value->is_array()))
        throw Mistyped{};
    return value;
}

// A kind other than exactly "warning", a missing kind included, gives a plain announcement.
RemoteAnnouncement announcementFrom(const Json &object)
{
    RemoteAnnouncement announcement;
    announcement.id = textField(object, "id");
    announcement.text = textField(object, "text");
    announcement.warning = textField(object, "kind") == QLatin1String("warning");
    announcement.until = numberField(object, "until");
    announcement.from = numberField(object, "from");
    announcement.platforms = listField(object, "platforms");
    announcement.maxVersion = textField(object, "maxVersion");
    return announcement;
}

// rollout keeps its default of 100 unless the key is present; a value out of int range saturates.
RemoteRelease releaseFrom(const Json &object)
{
    RemoteRelease release;
    release.version = textField(object, "version");
    release.minVersion = textField(object, "minVersion");
    release.url = textField(object, "url");
    release.notes = textField(object, "notes");
    release.sha256 = textField(object, "sha256");
    if (const auto rollout = numberField(object, "rollout")) {
        release.rollout = clampedToInt(*rollout);
    }
    return release;
}

RemotePush pushFrom(const Json &object)
{
    RemotePush push;
    push.id = textField(object, "id");
    // The title falls back to the struct's default when absent, unlike the other text members,
    // which fall back to empty.
    push.title = textField(object, "title", push.title);
    push.text = textField(object, "text");
    push.url = textField(object, "url");
    // A missing "at" gives 0, so the push is due from the epoch on.
    push.at = numberField(object, "at").value_or(0);
    push.until = numberField(object, "until");
    push.platforms = listField(object, "platforms");
    push.maxVersion = textField(object, "maxVersion");
    push.provider = textField(object, "provider");
    return push;
}

RemoteProvider providerFrom(const Json &object)
{
    return RemoteProvider{textField(object, "id"), listField(object, "domains")};
}

// A platform key whose value is not an object is dropped, yet a "platforms" member that is not an
// object fails the whole parse.
RemoteConfig configFrom(const Json &document)
{
    RemoteConfig config;
    if (const Json *platforms = containerMember(document, "platforms", true)) {
        for (const auto &[key, value] : platforms->items()) {
            if (value.is_object())
                config.platforms[fromStd(key)] = releaseFrom(value);
        }
    }
    if (const Json *announcement = containerMember(document, "announcement", true))
        config.announcement = announcementFrom(*announcement);
    // A "flags" member that is not an object still rejects the document.
    containerMember(document, "flags", true);  // checked, then ignored
    if (const Json *pushes = containerMember(document, "pushes", false)) {
        for (const Json &element : *pushes) {
            if (element.is_object())
                config.pushes.append(pushFrom(element));
        }
    }
    if (const Json *providers = containerMember(document, "providers", false)) {
        for (const Json &element : *providers) {
            if (element.is_object())
                config.providers.append(providerFrom(element));
        }
    }
    return config;
}

// An empty list targets every platform.
bool targetsPlatform(const QStringList &platforms, const QString &platform)
{
    return platforms.isEmpty() || platforms.contains(platform);
}

// A missing ceiling or an unknown running version lets the item through. Equal versions pass:
// "2.1" against "2.1.0" compares 0.
bool notTooNew(const QString &maxVersion, const QString &version)
{
    return maxVersion.isEmpty() || version.isEmpty() || compareVersions(version, maxVersion) <= 0;
}

// Bounded so that the difference of two pieces always fits.
constexpr qint64 kPieceCeiling = qint64(1) << 60;

// Missing pieces count 0, so "2" equals "2.0.0". A piece with any non-digit, such as "3-beta",
// counts 0. "10" beats "9" because the digits are read as numbers, not compared as text.
qint64 versionPiece(const QStringList &pieces, int index)
{
    if (index >= pieces.size())
        return 0;
    const QString &piece = pieces[index];
    if (piece.isEmpty())
        return 0;
    qint64 value = 0;
    for (const QChar c : piece) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
        const int digit = c.unicode() - '0';
        // Checks before multiplying: once value * 10 + digit would pass the ceiling, the piece
        // sticks at the ceiling, so a long digit string cannot overflow.
        value = value > (kPieceCeiling - digit) / 10 ? kPieceCeiling : value * 10 + digit;
    }
    return value;
}

}  // namespace

bool RemoteAnnouncement::matches(const QString &platform, const QString &version) const
{
    return targetsPlatform(platforms, platform) && notTooNew(maxVersion, version);
}

// until is exclusive and from is inclusive. With from = 100 and until = 200, time 100 is active
// and time 200 is not.
bool RemoteAnnouncement::active(qint64 nowSeconds) const
{
    return (!until || nowSeconds < *until) && (!from || nowSeconds >= *from);
}

// The time window [at, until) is checked first, then platform and version. A push with an empty
// provider reaches everyone; otherwise it reaches only users whose provider ids contain it.
bool RemotePush::matches(const QString &platform, const QString &version, const QStringList &providerIds,
                         qint64 nowSeconds) const
{
    if (nowSeconds < at || (until && nowSeconds >= *until))
        return false;
    if (!targetsPlatform(platforms, platform) || !notTooNew(maxVersion, version))
        return false;
    return provider.isEmpty() || providerIds.contains(provider);
}

// Text that does not parse, or whose top level is not an object, gives nothing. Mistyped is caught
// only here, so one wrongly typed member anywhere rejects the whole text.
std::optional<RemoteConfig> RemoteConfig::parse(const QString &text)
{
    const auto document = parseJson(text);
    if (!document || !document->is_object())
        return std::nullopt;
    try {
        return configFrom(*document);
    } catch (const Mistyped &) {
        return std::nullopt;
    }
}

int compareVersions(const QString &a, const QString &b)
{
    const QStringList left = a.split(QLatin1Char('.'));
    const QStringList right = b.split(QLatin1Char('.'));
    for (int i = 0; i < 3; ++i) {
        // Each piece is at most 2^60, so the difference fits in qint64. The clamp then keeps only
        // the sign and a bounded size: 2^60 - 0 becomes the int maximum.
        const qint64 difference = versionPiece(left, i) - versionPiece(right, i);
        if (difference != 0)
            return clampedToInt(difference);
    }
    return 0;
}

}  // namespace zevi
