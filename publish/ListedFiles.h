#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <libtorrent/sha1_hash.hpp>

#include <optional>

// The media files that the public directories list, each once however many of them list it
// (public directories may lie inside one another or overlap), and the publication of each.
// A file listed by two directories is one publication: one info-hash, one .torrent and one
// public time for both, seeded while either lists it. GUI thread only.
class ListedFiles
{
public:
    struct Publication
    {
        lt::sha1_hash hash;
        // The directory key the .torrent is named by in the torrents folder.
        QString torrentKey;
        // The .torrent's modification time.
        QDateTime time;
    };

    // The directory of the key lists the file (from now on; listing it again changes nothing).
    void list(const QString &path, const QString &key);
    // The directory of the key no longer lists the file. A file that no directory lists any
    // more is forgotten with its publication, which is returned then (when it had one).
    std::optional<Publication> unlist(const QString &path, const QString &key);
    // The directory of the key lists the files now instead of those before: the files it no
    // longer lists are unlisted (a file that went keeps its publication in the engine: only
    // a removal withdraws), the others listed.
    void relist(const QString &key, const QStringList &before, const QStringList &now);

    bool isListed(const QString &path) const { return entries.contains(path); }
    // The keys of the directories that list the file, in the order they began to.
    QStringList keysOf(const QString &path) const;
    // The file's publication; none while it has no valid .torrent.
    std::optional<Publication> publicationOf(const QString &path) const;
    // Records the publication of a listed file, replacing the one it had; a file that no
    // directory lists is left out.
    void publish(const QString &path, const Publication &publication);

    // Files listed by at least one public directory.
    int fileCount() const { return int(entries.size()); }
    // Of those, the files with a publication.
    int publishedCount() const { return published; }

private:
    // Kept small: there is one for every file of every public directory. Keys are numbers
    // of keyNames.
    struct Entry
    {
        lt::sha1_hash hash;
        QDateTime time;
        QList<int> otherKeys;
        int firstKey = -1;
        int torrentKey = -1;
        bool published = false;
    };

    int keyId(const QString &key);

    QHash<QString, Entry> entries;
    int published = 0;
    QStringList keyNames;
    QHash<QString, int> keyIds;
};
