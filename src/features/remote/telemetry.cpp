/*
 * Builds and sends the anonymous usage report from state kept entirely in the preference store.
 * remember stores the device description, consent and provider ids. ack and countSession add to
 * the pending acknowledgements and session counts. send reads everything as it is when it runs,
 * through dueReport, posts the JSON body, and on a 2xx answer settle takes off exactly what was
 * sent and records the time. Every call reads and writes the store directly, so objects over the
 * same store share all counts.
 */
#include "features/remote/telemetry.h"

#include "core/common/text.h"
#include "platform/atomic_file.h"
#include "platform/http_client.h"

#include <QDateTime>
#include <QLoggingCategory>

#include <chrono>
#include <limits>

#ifndef ZEVI_STATS_HOST
#error "the build defines the host of the statistics address"
#endif

namespace zevi {

namespace {

Q_LOGGING_CATEGORY(lcTelemetry, "zevi.telemetry")

using namespace std::chrono_literals;

const QString kDeviceKey = QStringLiteral("tm_device");
const QString kConsentKey = QStringLiteral("tm_on");
const QString kProvidersKey = QStringLiteral("tm_providers");
const QString kAcksKey = QStringLiteral("tm_acks");
const QString kLastKey = QStringLiteral("tm_last");
const QString kConnectsKey = QStringLiteral("tm_connects");
const QString kSecondsKey = QStringLiteral("tm_seconds");

Json listJson(const QStringList &list)
{
    Json array = Json::array();
    for (const QString &element : list)
        array.push_back(toStd(element));
    return array;
}

// Missing device members are sent as null, so every report carries the same keys.
Json memberOrNull(const Json &object, const char *key)
{
    const auto it = object.find(key);
    return it == object.end() ? Json(nullptr) : *it;
}

// A last report in the future (the clock was set back) does not hold the next one back.
bool recentlyReported(qint64 now, qint64 last)
{
    qint64 elapsed = 0;
    // A last time far in the past can make now - last overflow; that case, like a future last,
    // counts as not recent. A last of 0, meaning never reported, gives an elapsed time far above
    // the spacing.
    if (last > now || __builtin_sub_overflow(now, last, &elapsed))
        return false;
    return elapsed < Telemetry::kSpacingMs;
}

// A missing count reads as 0.
qint64 storedCount(const PreferenceStore &preferences, const QString &key)
{
    return preferences.integer(key).value_or(0);
}

// The sum saturates: a stored maximum plus 1 stays the maximum.
void addToCount(PreferenceStore &preferences, const QString &key, qint64 amount)
{
    qint64 sum = 0;
    if (__builtin_add_overflow(storedCount(preferences, key), amount, &sum))
        sum = std::numeric_limits<qint64>::max();
    preferences.setInteger(key, sum);
}

struct Report {
    QByteArray body;
    qint64 connects = 0;
    qint64 seconds = 0;
    QStringList acks;
};

// There is no report without consent set to true, stored device text, a device object and a
// non-empty hwid.
std::optional<Report> dueReport(const PreferenceStore &preferences, qint64 now)
{
    const auto deviceText = preferences.text(kDeviceKey);
    if (preferences.boolean(kConsentKey) != true || !deviceText)
        return std::nullopt;

    Report report;
    report.acks = preferences.textList(kAcksKey).value_or(QStringList());
    // Pending acknowledgements skip the spacing. A report one hour after the last is held back
    // when there are no acks, and sent when there are.
    if (report.acks.isEmpty() && recentlyReported(now, preferences.integer(kLastKey).value_or(0)))
        return std::nullopt;

    const auto device = parseJson(*deviceText);
    if (!device || !device->is_object())
        return std::nullopt;
    const QString hwid = jsonTextAt(*device, "hwid");
    if (hwid.isEmpty())
        return std::nullopt;

    // These counts are the ones settle later subtracts, so the report and the bookkeeping agree.
    report.connects = storedCount(preferences, kConnectsKey);
    report.seconds = storedCount(preferences, kSecondsKey);

    Json body = Json::object();
    // Only the salted hash goes out, never the hwid itself.
    body["id"] = toStd(Telemetry::reportId(hwid));
    body["v"] = memberOrNull(*device, "version");
    body["p"] = memberOrNull(*device, "platform");
    body["os"] = memberOrNull(*device, "osVersion");
    body["m"] = memberOrNull(*device, "model");
    body["src"] = memberOrNull(*device, "installer");
    body["loc"] = memberOrNull(*device, "locale");
    body["c"] = report.connects;
    body["s"] = report.seconds;
    body["prov"] = listJson(preferences.textList(kProvidersKey).value_or(QStringList()));
    body["acks"] = listJson(report.acks);
    report.body = QByteArray::fromStdString(dumpJson(body));
    return report;
}

// Only what this report carried is taken off: counts and acknowledgements added while it was on
// its way stay for the next one.
void settle(PreferenceStore &preferences, qint64 now, const Report &report)
{
    preferences.setInteger(kLastKey, now);
    // Example: 3 connects were sent and 2 more were counted while the request ran, so the stored 5
    // becomes 2.
    preferences.setInteger(kConnectsKey, storedCount(preferences, kConnectsKey) - report.connects);
    preferences.setInteger(kSecondsKey, storedCount(preferences, kSecondsKey) - report.seconds);
    QStringList acks = preferences.textList(kAcksKey).value_or(QStringList());
    acks.removeIf([&](const QString &id) { return report.acks.contains(id); });
    if (acks.isEmpty())
        preferences.remove(kAcksKey);
    else
        preferences.setTextList(kAcksKey, acks);
}

// Takes a copy of the store and the endpoint by value, so the coroutine uses nothing of the
// Telemetry object.
QCoro::Task<bool> sendReport(PreferenceStore preferences, QUrl endpoint, qint64 now)
{
    const std::optional<Report> report = dueReport(preferences, now);
    if (!report)
        co_return false;

    HttpClientOptions options;
    options.connectTimeout = 10s;
    options.receiveTimeout = 10s;
    // A redirect answers with a status outside 2xx and so fails; the report never goes elsewhere.
    options.maxRedirects = 0;
    HttpClient client(options);
    bool accepted = false;
    try {
        QCoro::Task<HttpResponse> request = client.post(endpoint, report->body, "application/json");
        const HttpResponse response = co_await std::move(request);
        // Only a 2xx status counts as accepted. Anything else is logged, and the store stays
        // unchanged.
        accepted = response.status >= 200 && response.status <= 299;
        if (!accepted)
            qCInfo(lcTelemetry) << "statistics refused with status" << response.status;
    } catch (const std::exception &error) {
        qCInfo(lcTelemetry) << "statistics not sent:" << error.what();
    }
    if (!accepted)
        co_return false;

    // The server has already accepted the report, so true is returned even when recording it
    // fails.
    try {
        settle(preferences, now, *report);
    } catch (const FileError &error) {
        qCWarning(lcTelemetry) << "statistics sent, but not recorded:" << error.what();
    }
    co_return true;
}

}  // namespace

QUrl Telemetry::standardEndpoint()
{
    return QUrl(QStringLiteral("https://" ZEVI_STATS_HOST "/api/ping"));
}

qint64 Telemetry::systemNow()
{
    return QDateTime::currentMSecsSinceEpoch();
}

Telemetry::Telemetry(PreferenceStore preferences, QUrl endpoint, Clock now)
    : m_preferences(std::move(preferences)), m_endpoint(std::move(endpoint)), m_now(std::move(now))
{
}

// A device that is not an object is replaced by an empty one, so "platform" is then its only
// member. The given platform overrides any platform in the device.
void Telemetry::remember(const Json &device, bool consent, const QString &platform,
                         const QStringList &providerIds)
{
    Json stored = device.is_object() ? device : Json::object();
    stored["platform"] = toStd(platform);
    // Consent, providers and device are written in that order. A FileError stops at the write that
    // failed, and the earlier writes stay.
    try {
        m_preferences.setBoolean(kConsentKey, consent);
        m_preferences.setTextList(kProvidersKey, providerIds);
        m_preferences.setText(kDeviceKey, fromStd(dumpJson(stored)));
    } catch (const FileError &error) {
        qCWarning(lcTelemetry) << "statistics state not stored:" << error.what();
    }
}

// The clock is read once, at the call, and that time is used for both the spacing check and
// settle.
QCoro::Task<bool> Telemetry::send() const
{
    return sendReport(m_preferences, m_endpoint, m_now());
}

// An empty list leaves the store untouched. A duplicate within pushIds is also added only once,
// because acks grows inside the loop.
void Telemetry::ack(const QStringList &pushIds)
{
    if (pushIds.isEmpty())
        return;
    QStringList acks = m_preferences.textList(kAcksKey).value_or(QStringList());
    for (const QString &id : pushIds) {
        if (!acks.contains(id))
            acks.append(id);
    }
    try {
        m_preferences.setTextList(kAcksKey, acks);
    } catch (const FileError &error) {
        qCWarning(lcTelemetry) << "shown pushes not recorded:" << error.what();
    }
}

// Negative lengths count as 0, but the connect is still counted. If the second write fails, the
// connect stays counted without its seconds.
void Telemetry::countSession(qint64 seconds)
{
    try {
        addToCount(m_preferences, kConnectsKey, 1);
        addToCount(m_preferences, kSecondsKey, std::max<qint64>(0, seconds));
    } catch (const FileError &error) {
        qCWarning(lcTelemetry) << "connection not counted:" << error.what();
    }
}

// The salt goes in front of the hwid's UTF-8 bytes; the first 32 characters of the SHA-256 hex
// text are kept.
QString Telemetry::reportId(const QString &hwid)
{
    const QByteArray salted = QByteArray(kIdSalt.data(), qsizetype(kIdSalt.size())) + hwid.toUtf8();
    return sha256Hex(salted).left(32);
}

}  // namespace zevi
