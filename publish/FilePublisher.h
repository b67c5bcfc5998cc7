#pragma once

#include "publish/ListedFiles.h"
#include "util/FileIdentity.h"

#include <QModelIndex>
#include <QObject>
#include <QString>

#include <libtorrent/sha1_hash.hpp>

#include <functional>
#include <map>

class FileTreeModel;
class TorrentManager;

// The last steps of a publication that the catalogue makes one file at a time (a creation,
// a check, a rescan that finds a file's .torrent): the file is seeded through the engine and
// announced, its publication recorded in the listed files, and its row marked in the model
// of every public directory that lists it. GUI thread only.
class FilePublisher : public QObject
{
    Q_OBJECT

public:
    // models: the catalogue's models by directory key, looked at at every call.
    FilePublisher(TorrentManager &engine, ListedFiles &published, const std::map<QString, FileTreeModel *> &models,
                  QObject *parent = nullptr);

    // Hands the file to the engine and, when the engine took it, announces it; false when
    // the engine refused it (its media file or .torrent is gone or unreadable).
    bool seed(const lt::sha1_hash &hash, const QString &torrentPath, const QString &mediaPath,
              const FileIdentity &identity);
    // Records the listed file's publication and marks its rows "Publiced".
    void record(const QString &mediaPath, const ListedFiles::Publication &publication);
    // The state column of the file's rows.
    void setState(const QString &mediaPath, const QString &text);
    // Marks the file's rows "Public failed!", with the reason (FileTreeModel::setFailed()).
    void setFailed(const QString &mediaPath, const QString &reason);
    // Keeps a file's .torrent under the name of a public directory that lists it, so that
    // the next load finds it after the directory it was named by went.
    void keepTorrentListed(const QString &mediaPath);

    // Marks the row of name "Publiced", with the publication's time and info-hash; a path
    // without a row (an invalid name) is still seeded, only not shown.
    static void markPubliced(FileTreeModel &model, const QModelIndex &name,
                             const ListedFiles::Publication &publication);

signals:
    // As PublicationCatalogue::torrentPubliced.
    void torrentPubliced(QString number, QString torrent, QString movie, FileIdentity identity);

private:
    // The row of the file in the models of every public directory that lists it.
    void forEachRow(const QString &mediaPath, const std::function<void(FileTreeModel &, const QModelIndex &)> &change);

    TorrentManager &engine;
    ListedFiles &published;
    const std::map<QString, FileTreeModel *> &models;
};
