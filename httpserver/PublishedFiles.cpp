#include "httpserver/PublishedFiles.h"

#include "util/InfoHash.h"

#include <QDebug>

#include <utility>

PublishedFileMap &publishedFiles()
{
    static PublishedFileMap map;
    return map;
}

PublishedFileMap &publishedTorrents()
{
    static PublishedFileMap map;
    return map;
}

void recordPublishedFile(const QString &number, const QString &torrent, const QString &movie)
{
    const lt::sha1_hash hash = hashFromText(number);
    const std::pair<PublishedFileMap *, const QString *> additions[] = {
        {&publishedTorrents(), &torrent},
        {&publishedFiles(), &movie},
    };
    for (const auto &[map, path] : additions) {
        if (map->try_emplace(hash, *path).second) {
            qDebug().noquote() << Q_FUNC_INFO
                               << QStringLiteral("Map(%1, %2)").arg(hashToText(hash), *path);
        }
    }
}
