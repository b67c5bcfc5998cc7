#pragma once

#include "ExternalTool.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// BitTorrent clients no one here wrote, each downloading one .torrent into a folder of its
// own on loopback and ending (or being stopped) once the file is complete. Both are kept
// quiet: no distributed tracker, no local discovery, no peer exchange, no port mapping, so
// the only sources are the .torrent's tracker and web seed.
namespace TorrentClients {

// aria2c: ends by itself when the file is complete (it does not stay to seed). extra: more
// of its options (a rate limit, how it splits the file over the web seeds).
ExternalTool::Result aria2c(const QString &torrentPath, const QString &folder, int deadlineMs,
                            const QStringList &extra = {});
// The same, started now and waited for later.
std::unique_ptr<ExternalTool> startAria2c(const QString &torrentPath, const QString &folder,
                                          const QStringList &extra = {});

// transmission-cli started on the .torrent with its settings and finish script in work (a
// folder of its own for each run: transmission resumes what it finds there), listening on a
// port that was free when chosen; returned once it takes connections there. Null, with the
// reason in error, when it cannot be set up or never listens. finished(work) is true once the
// file is complete.
// transmission 3.00 ignores loopback peers a tracker names: through a tracker on loopback it
// gets the file only from a seeder that dials it, having learnt its address from the tracker.
// downloadLimitKilobytes (when above 0) caps its download rate in kB/s, so that several
// seeders have their turn.
std::unique_ptr<ExternalTool> startTransmission(const QString &torrentPath, const QString &folder,
                                                const QString &work, QByteArray *error,
                                                int downloadLimitKilobytes = 0);
bool transmissionFinished(const QString &work);
// Stops it; its output without the progress lines.
ExternalTool::Result stopTransmission(ExternalTool &client);

// transmission-cli keeps seeding after the download, so it reports completion through its
// finish script and is stopped then; work is a folder for its settings and that script.
// succeeded() when the download completed within the deadline.
ExternalTool::Result transmission(const QString &torrentPath, const QString &folder, const QString &work,
                                  int deadlineMs);

// The same .torrent without its web seed (url-list): the info-hash is unchanged, and a
// client given it can only get the file from peers the tracker names. Empty when the bytes
// are not a canonical bencoded dictionary.
QByteArray withoutWebSeed(const QByteArray &torrent);
// The same .torrent without its trackers (announce, announce-list): a client given it can only
// get the file from its web seeds.
QByteArray withoutTrackers(const QByteArray &torrent);
// The .torrent without the top-level keys given.
QByteArray without(const QByteArray &torrent, const QList<QByteArray> &keys);

} // namespace TorrentClients
