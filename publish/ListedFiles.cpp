#include "publish/ListedFiles.h"

void ListedFiles::list(const QString &path, const QString &key)
{
    Entry &entry = entries[path];
    if (!entry.keys.contains(key))
        entry.keys.append(key);
}

std::optional<ListedFiles::Publication> ListedFiles::unlist(const QString &path, const QString &key)
{
    const auto entry = entries.find(path);
    if (entry == entries.end())
        return std::nullopt;
    entry->keys.removeOne(key);
    if (!entry->keys.isEmpty())
        return std::nullopt;
    std::optional<Publication> publication = std::move(entry->publication);
    if (publication)
        --published;
    entries.erase(entry);
    return publication;
}

QStringList ListedFiles::keysOf(const QString &path) const
{
    const auto entry = entries.constFind(path);
    return entry == entries.constEnd() ? QStringList() : entry->keys;
}

const ListedFiles::Publication *ListedFiles::publicationOf(const QString &path) const
{
    const auto entry = entries.constFind(path);
    if (entry == entries.constEnd() || !entry->publication)
        return nullptr;
    return &*entry->publication;
}

void ListedFiles::publish(const QString &path, const Publication &publication)
{
    const auto entry = entries.find(path);
    if (entry == entries.end())
        return;
    if (!entry->publication)
        ++published;
    entry->publication = publication;
}
