/*
 * Filters a configured tracker list entry by entry, keeping order and blanks and logging what it
 * drops. An entry must pass both a scheme test on its text and a strict parse that finds a host.
 */
#include "update/TrackerUrls.h"

#include "update/UpdateLog.h"

#include <QDebug>
#include <QUrl>

namespace {

// A dropped entry is shown up to this many characters.
constexpr qsizetype kShown = 100;

} // namespace

bool TrackerUrls::isTrackerUrl(const QString &entry)
{
    const QString url = entry.trimmed();
    if (url.size() > kLongest)
        return false;
    const bool scheme = url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                        || url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)
                        || url.startsWith(QLatin1String("udp://"), Qt::CaseInsensitive);
    // Strict mode rejects malformed text that the tolerant default would try to repair.
    const QUrl parsed(url, QUrl::StrictMode);
    return scheme && parsed.isValid() && !parsed.host().isEmpty();
}

QStringList TrackerUrls::accepted(const QStringList &entries, const QString &source)
{
    QStringList kept;
    for (const QString &entry : entries) {
        if (entry.trimmed().isEmpty() || isTrackerUrl(entry)) {
            // Kept as written: trimming serves the tests only.
            kept.append(entry);
            continue;
        }
        // An entry of 250 characters is logged as its first 100 followed by "... (250
        // characters)".
        const QString shown =
            entry.size() > kShown ? entry.left(kShown) + QStringLiteral("... (%1 characters)").arg(entry.size()) : entry;
        qCWarning(zrimUpdate).noquote() << Q_FUNC_INFO
                             << QStringLiteral("Tracker dropped from %1: only http, https and udp URLs of at most %2 "
                                               "characters are kept:")
                                    .arg(source)
                                    .arg(kLongest)
                             << shown;
    }
    return kept;
}
