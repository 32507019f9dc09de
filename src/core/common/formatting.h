#pragma once
// How figures read on screen: byte counts, elapsed times and dates. Pure: the caller passes the
// values, nothing here reads the clock.

#include <QDateTime>
#include <QString>

#include <chrono>

namespace zevi {

// 1536 -> "1.5 КБ"; one decimal below 100 of a unit, none from 100 up; ТБ is the largest unit.
QString formatBytes(qint64 bytes);

// Hours:minutes:seconds, hours not wrapped at 24 ("100:00:00"). A negative span (the clock went
// back) reads as zero.
QString formatDuration(std::chrono::milliseconds duration);

// "5 марта 2025", in the date-time's own time zone.
QString formatDate(const QDateTime &date);

}  // namespace zevi
