/*
 * Tests the Russian-language display helpers for sizes, durations and dates, each as a table of
 * inputs and expected text.
 */
#include "core/common/formatting.h"

#include <QTimeZone>

#include <gtest/gtest.h>

namespace zevi {
namespace {

using namespace std::chrono_literals;

// Units step by 1024 and get one decimal below 100. 1'048'575 bytes is 1023.999 KiB, shown as
// "1024 КБ" because the unit is picked before rounding. 1024 TiB stays in ТБ.
TEST(FormatBytes, PicksTheUnitAndDecimals)
{
    constexpr qint64 KiB = 1024;
    const std::pair<qint64, const char16_t *> cases[] = {
        {0, u"0 Б"},
        {1023, u"1023 Б"},
        {KiB, u"1.0 КБ"},
        {1536, u"1.5 КБ"},
        {102'400, u"100 КБ"},           // no decimal from 100 up
        {150 * KiB, u"150 КБ"},
        {1'048'575, u"1024 КБ"},        // just under a megabyte stays in kilobytes
        {KiB * KiB, u"1.0 МБ"},
        {5 * KiB * KiB * KiB / 2, u"2.5 ГБ"},
        {KiB * KiB * KiB * KiB * 3, u"3.0 ТБ"},
        {KiB * KiB * KiB * KiB * KiB, u"1024 ТБ"},  // nothing beyond ТБ
    };
    for (const auto &[bytes, expected] : cases)
        EXPECT_EQ(formatBytes(bytes).toStdU16String(), expected) << bytes;
}

// Hours run past 24 without folding into days, leftover milliseconds are dropped, and negative
// durations show as zero.
TEST(FormatDuration, HoursMinutesSecondsWithoutWrapping)
{
    const std::pair<std::chrono::milliseconds, const char *> cases[] = {
        {0ms, "00:00:00"},
        {999ms, "00:00:00"},
        {3661s, "01:01:01"},
        {59min + 59s, "00:59:59"},
        {25h, "25:00:00"},
        {100h, "100:00:00"},
        {-5s, "00:00:00"},
    };
    for (const auto &[duration, expected] : cases)
        EXPECT_EQ(formatDuration(duration).toStdString(), expected) << duration.count();
}

// Day without a leading zero, month name in the genitive, then the year.
TEST(FormatDate, DayGenitiveMonthAndYear)
{
    const std::pair<QDate, const char16_t *> cases[] = {
        {QDate(2025, 3, 5), u"5 марта 2025"},
        {QDate(2024, 1, 31), u"31 января 2024"},
        {QDate(1999, 12, 1), u"1 декабря 1999"},
        {QDate(2030, 5, 10), u"10 мая 2030"},
    };
    for (const auto &[day, expected] : cases)
        EXPECT_EQ(formatDate(QDateTime(day, QTime(12, 0))).toStdU16String(), expected);
}

// The date is read in the zone the QDateTime carries.
TEST(FormatDate, UsesTheDateTimesOwnZone)
{
    // 23:30 UTC on 28 February is already 1 March in Moscow.
    const QDateTime utc(QDate(2025, 2, 28), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(formatDate(utc).toStdU16String(), u"28 февраля 2025");
    EXPECT_EQ(formatDate(utc.toTimeZone(QTimeZone("Europe/Moscow"))).toStdU16String(), u"1 марта 2025");
    // An invalid QDateTime gives empty text.
    EXPECT_TRUE(formatDate(QDateTime()).isEmpty());
}

}  // namespace
}  // namespace zevi
