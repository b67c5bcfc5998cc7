/*
 * Carries one media file through the end of its publication: to the engine, into the listed files,
 * and onto the rows that show it. seed() and record() are separate steps: the first changes no
 * listing or row, the second never calls the engine. Apart from markPubliced(), which is handed
 * its row, row changes go through forEachRow(), which takes the directory keys from the listed
 * files.
 */
#include "publish/FilePublisher.h"

#include "engine/TorrentManager.h"
#include "publish/FileTreeModel.h"
#include "publish/TorrentFolder.h"
#include "util/InfoHash.h"

#include <QCoreApplication>

FilePublisher::FilePublisher(TorrentManager &engine, ListedFiles &published,
                             const std::map<QString, FileTreeModel *> &models, QObject *parent)
    : QObject(parent)
    , engine(engine)
    , published(published)
    , models(models)
{
}

bool FilePublisher::seed(const lt::sha1_hash &hash, const QString &torrentPath, const QString &mediaPath,
                         const FileIdentity &identity)
{
    if (!engine.add(torrentPath, mediaPath).is_valid())
        return false;
    emit torrentPubliced(hashToText(hash), torrentPath, mediaPath, identity);
    return true;
}

void FilePublisher::record(const QString &mediaPath, const ListedFiles::Publication &publication)
{
    // Stored before the rows change, so whatever reacts to a row can already look the publication
    // up.
    published.publish(mediaPath, publication);
    forEachRow(mediaPath, [&publication](FileTreeModel &model, const QModelIndex &name) {
        markPubliced(model, name, publication);
    });
}

void FilePublisher::setState(const QString &mediaPath, const QString &text)
{
    forEachRow(mediaPath, [&text](FileTreeModel &model, const QModelIndex &name) {
        model.setData(name.siblingAtColumn(FileTreeModel::StateColumn), text);
    });
}

void FilePublisher::setFailed(const QString &mediaPath, const QString &reason)
{
    forEachRow(mediaPath, [&reason](FileTreeModel &model, const QModelIndex &name) { model.setFailed(name, reason); });
}

void FilePublisher::keepTorrentListed(const QString &mediaPath)
{
    const std::optional<ListedFiles::Publication> publication = published.publicationOf(mediaPath);
    const QStringList keys = published.keysOf(mediaPath);
    // The removed directory's key must have left the listing before this call, or contains() ends
    // it here. Example: listed under A and B with torrentKey A; once A is gone the keys are {B},
    // and the .torrent is copied from A's name to B's.
    if (!publication || keys.isEmpty() || keys.contains(publication->torrentKey))
        return;
    // The .torrent of the removed directory stays where it is (the engine and the HTTP
    // server may have its path); the copy carries the same bytes and public time.
    const QString from = TorrentFolder::torrentFilePath(publication->torrentKey, mediaPath);
    const QString to = TorrentFolder::torrentFilePath(keys.first(), mediaPath);
    // If the copy fails, the record keeps the old key, which still names the original .torrent.
    if (TorrentFolder::copy(from, to))
        published.publish(mediaPath, {publication->hash, keys.first(), publication->time});
}

void FilePublisher::markPubliced(FileTreeModel &model, const QModelIndex &name,
                                 const ListedFiles::Publication &publication)
{
    if (!name.isValid())
        return;
    const int row = name.row();
    const QModelIndex parent = name.parent();
    model.setData(model.index(row, FileTreeModel::StateColumn, parent),
                  QCoreApplication::translate("FileManagerDialog", "Publiced"));
    model.setData(model.index(row, FileTreeModel::TimeColumn, parent), publication.time);
    // Storing the hash through setData() is also what raises the model's publicedCount().
    model.setData(model.index(row, FileTreeModel::HashColumn, parent), hashToText(publication.hash));
}

void FilePublisher::forEachRow(const QString &mediaPath,
                               const std::function<void(FileTreeModel &, const QModelIndex &)> &change)
{
    // With nested public directories one file has several keys, and change runs once for each
    // model that has a row for it. A key without a model is skipped.
    for (const QString &key : published.keysOf(mediaPath)) {
        const auto entry = models.find(key);
        if (entry == models.end())
            continue;
        const QModelIndex name = entry->second->indexOfFile(mediaPath);
        if (name.isValid())
            change(*entry->second, name);
    }
}
