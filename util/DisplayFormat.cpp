/*
 * Turns byte counts, rates, progress and seconds into display texts. The size, speed and duration
 * functions pick a translated pattern by magnitude and fill in numbers formatted for the default
 * locale; progress alone stays in C-locale form.
 */
#include "util/DisplayFormat.h"

#include <QCoreApplication>
#include <QLocale>

#include <algorithm>
#include <limits>

namespace {

constexpr quint64 KiB = 1024;
constexpr quint64 MiB = KiB * 1024;
constexpr quint64 GiB = MiB * 1024;
constexpr quint64 TiB = GiB * 1024;

QString generic(const char *pattern)
{
    return QCoreApplication::translate("QObject", pattern);
}

QString statusPage(const char *pattern)
{
    return QCoreApplication::translate("StatusInfoDialog", pattern);
}

QString fixed(double value, int decimals)
{
    return QLocale().toString(value, 'f', decimals);
}

} // namespace

QString formatSize(quint64 bytes)
{
    // The unit is chosen before rounding, so one byte less than 1 GiB shows as 1024.0 MB.
    if (bytes >= TiB)
        return generic("%1 TB").arg(fixed(double(bytes) / TiB, 3));
    if (bytes >= GiB)
        return generic("%1 GB").arg(fixed(double(bytes) / GiB, 2));
    if (bytes >= MiB)
        return generic("%1 MB").arg(fixed(double(bytes) / MiB, 1));
    // Integer division drops the remainder: 1536 bytes show as 1 KB.
    if (bytes >= KiB)
        return generic("%1 KB").arg(QLocale().toString(qulonglong(bytes / KiB)));
    return generic("%1 bytes").arg(QLocale().toString(qulonglong(bytes)));
}

QString formatSpeed(qint32 bytesPerSecond)
{
    // The casts keep the arithmetic signed; compared with the unsigned constant, a negative speed
    // would convert to a huge number.
    if (bytesPerSecond < qint32(MiB))
        return generic("%1 KB/S").arg(QLocale().toString(bytesPerSecond / qint32(KiB)));
    return generic("%1 MB/S").arg(fixed(double(bytesPerSecond) / MiB, 1));
}

QString formatWideSpeed(qint64 bytesPerSecond)
{
    return formatSpeed(qint32(std::clamp<qint64>(bytesPerSecond, 0, std::numeric_limits<qint32>::max())));
}

QString formatProgress(quint64 done, quint64 total)
{
    // Catches a total of zero before the division below. For 425 of 1000, the result is 425 / 10 =
    // "42.5".
    if (total / 100 == 0)
        return QStringLiteral("100");
    return QString::number(double(done) / (double(total) / 100.0), 'f', 1);
}

QString formatDuration(qint32 seconds)
{
    // 93784 seconds split into 1 day, 2 hours, 3 minutes and 4 seconds; the largest nonzero unit
    // picks the pattern, so here the seconds are not shown.
    const qint32 days = seconds / 86400;
    const qint32 hours = (seconds % 86400) / 3600;
    const qint32 minutes = (seconds % 86400 % 3600) / 60;
    const qint32 secs = seconds % 86400 % 3600 % 60;
    if (days > 0)
        return statusPage("%1 Days %2 Hours %3 Minutes").arg(days).arg(hours).arg(minutes);
    if (hours > 0)
        return statusPage("%1 Hours %2 Minutes").arg(hours).arg(minutes);
    if (minutes > 0)
        return statusPage("%1 Minutes %2 Secs").arg(minutes).arg(secs);
    return statusPage("%1 Secs").arg(secs);
}
