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

std::unique_ptr<QFile> openPublished(const PublishedFileMap &map, const QString &number,
                                     QIODevice::OpenMode extraMode)
{
    const lt::sha1_hash hash = hashFromText(number);
    if (!isValidHash(hash))
        return nullptr;
    const auto found = map.find(hash);
    if (found == map.end())
        return nullptr;
    auto file = std::make_unique<QFile>(found->second);
    if (!file->open(QIODevice::ReadOnly | extraMode))
        return nullptr;
    return file;
}
