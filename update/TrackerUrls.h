#pragma once

#include <QString>
#include <QStringList>

// The tracker list of the remote configuration document, which every new .torrent
// announces to: only announce URLs every client can use, and nothing a client would open as
// something else.
class TrackerUrls
{
public:
    // Longer URLs are dropped: they only bloat every .torrent made.
    static constexpr qsizetype kLongest = 2000;

    // An http://, https:// or udp:// URL (scheme in either case) with a host, of at most
    // kLongest characters once trimmed.
    static bool isTrackerUrl(const QString &entry);
    // The entries without those that are no tracker URLs, each dropped with a warning that
    // names the document (source). Blank entries stay: they separate the list's tiers.
    static QStringList accepted(const QStringList &entries, const QString &source);
};
