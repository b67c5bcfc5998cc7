#pragma once

#include "EngineFixture.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <libtorrent/sha1_hash.hpp>

#include <map>
#include <memory>

// Where updates come from in tests: a plain libtorrent session on loopback seeds each file
// as a single-file torrent, and Debian's opentracker on loopback introduces it to whoever
// downloads. Files, torrents and the tracker's whitelist live in a temporary folder.
class UpdateSwarm
{
public:
    struct Update
    {
        QString fileName;
        QString seedPath;
        QString torrent;
        lt::sha1_hash hash;
    };

    UpdateSwarm();
    ~UpdateSwarm();

    // Writes the files, makes their torrents, starts the tracker and seeds them all;
    // false (with a warning) when something is missing or fails.
    bool start(const std::map<QString, QByteArray> &files, int pieceLength);
    const Update &update(const QString &fileName) const { return updates.at(fileName); }
    QString announce() const { return announceUrl; }
    QString magnet(const QString &fileName) const;

private:
    QTemporaryDir folder;
    std::map<QString, Update> updates;
    QProcess tracker;
    QString announceUrl;
    std::unique_ptr<PlainSession> seeder;
};
