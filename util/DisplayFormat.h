#pragma once

#include <QString>
#include <QtGlobal>

// Texts the pages show for byte counts, rates, progress and elapsed time.
// Units are 1024-based; numbers follow the process's default locale.

// "%1 bytes", "%1 KB", "%1 MB" (1 decimal), "%1 GB" (2), "%1 TB" (3).
QString formatSize(quint64 bytes);

// "%1 KB/S" (whole, truncated toward zero) below 1 MiB/s, else "%1 MB/S" (1 decimal).
QString formatSpeed(qint32 bytesPerSecond);
// The same for a 64-bit figure, read as 0 below 0 and as the 32-bit highest above it.
QString formatWideSpeed(qint64 bytesPerSecond);

// Percentage done with one decimal in C-locale form ("42.5"), no percent sign;
// "100" when the total is below 100 bytes.
QString formatProgress(quint64 done, quint64 total);

// "%1 Days %2 Hours %3 Minutes", "%1 Hours %2 Minutes", "%1 Minutes %2 Secs" or "%1 Secs".
QString formatDuration(qint32 seconds);
