/*
 * Tracks which directory keys list each file and holds the file's publication until the last of
 * those keys lets go. Keys are stored as indexes into a list of names that only grows, so an index
 * held by an entry stays valid. A file has to be listed before it can be published.
 */
#include "publish/ListedFiles.h"

#include <QSet>

int ListedFiles::keyId(const QString &key)
{
    const auto known = keyIds.constFind(key);
    if (known != keyIds.constEnd())
        return known.value();
    keyNames.append(key);
    // The index of the name just appended: the first key gets 0, the second 1.
    return keyIds.insert(key, int(keyNames.size()) - 1).value();
}

void ListedFiles::list(const QString &path, const QString &key)
{
    const int id = keyId(key);
    // Creates the entry when the path is new; its firstKey of -1 then marks it as listed by none
    // yet.
    Entry &entry = entries[path];
    if (entry.firstKey < 0)
        entry.firstKey = id;
    else if (entry.firstKey != id && !entry.otherKeys.contains(id))
        entry.otherKeys.append(id);
}

std::optional<ListedFiles::Publication> ListedFiles::unlist(const QString &path, const QString &key)
{
    const auto entry = entries.find(path);
    const auto id = keyIds.constFind(key);
    if (entry == entries.end() || id == keyIds.constEnd())
        return std::nullopt;
    if (entry->firstKey == id.value()) {
        if (!entry->otherKeys.isEmpty()) {
            // The next oldest key moves up, which keeps the listing order: 0 with [2, 5] becomes 2
            // with [5].
            entry->firstKey = entry->otherKeys.takeFirst();
            return std::nullopt;
        }
    } else {
        entry->otherKeys.removeOne(id.value());
        return std::nullopt;
    }
    // Copied out before the erase below destroys the entry.
    std::optional<Publication> publication = publicationOf(path);
    if (publication)
        --published;
    entries.erase(entry);
    return publication;
}

void ListedFiles::relist(const QString &key, const QStringList &before, const QStringList &now)
{
    // Files in both lists are not unlisted in between, as that could drop their publication.
    const QSet<QString> listed(now.cbegin(), now.cend());
    for (const QString &file : before) {
        if (!listed.contains(file))
            unlist(file, key);
    }
    for (const QString &file : now)
        list(file, key);
}

QStringList ListedFiles::keysOf(const QString &path) const
{
    const auto entry = entries.constFind(path);
    if (entry == entries.constEnd())
        return {};
    QStringList keys{keyNames.at(entry->firstKey)};
    for (int id : entry->otherKeys)
        keys.append(keyNames.at(id));
    return keys;
}

std::optional<ListedFiles::Publication> ListedFiles::publicationOf(const QString &path) const
{
    const auto entry = entries.constFind(path);
    if (entry == entries.constEnd() || !entry->published)
        return std::nullopt;
    return Publication{entry->hash, keyNames.at(entry->torrentKey), entry->time};
}

void ListedFiles::publish(const QString &path, const Publication &publication)
{
    const auto entry = entries.find(path);
    if (entry == entries.end())
        return;
    // Replacing a publication must not count the file twice.
    if (!entry->published)
        ++published;
    entry->published = true;
    entry->hash = publication.hash;
    // May add a key that lists no file; this touches the key tables, not entries, so the iterator
    // stays valid.
    entry->torrentKey = keyId(publication.torrentKey);
    entry->time = publication.time;
}
