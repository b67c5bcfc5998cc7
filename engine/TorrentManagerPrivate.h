#pragma once

#include "engine/CountryDatabase.h"

#include <QByteArray>
#include <QList>
#include <QThreadPool>

#include <libtorrent/alert.hpp>
#include <libtorrent/announce_entry.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/sha1_hash.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Owner of the one BitTorrent session and of the engine's files in the data folder:
// ".ses_state", and per torrent "<hex>.resume" and "<hex>.torrent", named by the 40
// lower-case hex digits of the info-hash. Files are read whole up to kReadLimit bytes
// and written by replacing the whole file at once; failures are silent (the next start
// works without the file). GUI thread only.
class TorrentManagerPrivate
{
public:
    static constexpr qint64 kReadLimit = 8000000;

    // Creates the session from the saved ".ses_state" (when readable) with the engine's
    // defaults underneath; tune, when set, adjusts the settings last. Nothing listens yet.
    TorrentManagerPrivate(const QByteArray &dataFolder,
                          const std::function<void(lt::settings_pack &)> &tune);
    ~TorrentManagerPrivate();

    // Adds with the torrent's saved resume data when a matching ".resume" file exists.
    // Invalid handle when the session refuses the torrent, with the reason in *error when
    // asked for.
    lt::torrent_handle addTorrent(lt::add_torrent_params params, lt::error_code *error = nullptr);
    // The same without waiting for the session: the outcome comes as an add_torrent_alert.
    void addTorrentLater(lt::add_torrent_params params);
    // Deletes both files of the torrent now and asks the session to remove it;
    // options 1 also deletes the data files. The session confirms with an alert.
    void removeTorrent(const lt::torrent_handle &handle, int options);
    // Writes "<hex>.torrent" for a torrent that has metadata, with the torrent's trackers
    // and web seeds where its metadata names none.
    void saveTorrentFile(const lt::torrent_handle &handle);
    // The same for metadata in hand whose trackers and web seeds are the torrent's own
    // (it was just added from it): no questions to the session.
    void saveTorrentFile(const lt::torrent_info &info) { writeTorrentFile(info, {}, {}); }
    // The copy of a seeded file's .torrent, as the bytes of that file: written on the file
    // writer's thread, and only when missing or different.
    void saveTorrentCopy(const lt::sha1_hash &hash, const QByteArray &data);
    // Waits until the file writer has written everything handed to it.
    void waitForWrites();
    void saveResumeData(const lt::save_resume_data_alert &alert);
    // Pauses the session, collects resume data of every torrent that needs it (waiting
    // a bounded time), saves the session state, and returns once every file is written.
    void shutdown();

    // The per-alert bookkeeping of a batch: confirmed removals, arrived metadata (and
    // the .torrent copy it makes) and resume data. The shutdown keeps the books of what
    // was still queued, so nothing the session reported is lost.
    void keepBooks(const std::vector<lt::alert *> &alerts);
    // Whether the batch reports that the TCP listen socket was (or could not be) opened.
    static std::optional<bool> listenResult(const std::vector<lt::alert *> &alerts);

    QString filePath(const QString &fileName) const;
    // The whole file, or nothing when it is missing, unreadable or over kReadLimit.
    std::optional<QByteArray> readFile(const QString &fileName) const;
    enum class WriteMode { Always, UnlessEqual };
    // Writes the whole file; an existing one is replaced through a temporary file and a
    // rename, so a failed or interrupted write leaves the previous copy intact, and with
    // UnlessEqual it is left alone when it holds data already. A failed write of a new
    // file leaves nothing.
    bool writeFile(const QString &fileName, const QByteArray &data,
                   WriteMode mode = WriteMode::Always) const;
    // writeFile on the file writer's thread, in the order of the calls.
    void writeFileLater(const QString &fileName, const QByteArray &data, WriteMode mode);
    static QString hexName(const lt::sha1_hash &hash, const char *suffix);

    lt::session session;
    QByteArray dataFolder;
    QList<lt::sha1_hash> removing;
    QList<lt::sha1_hash> pendingMetadata;
    CountryDatabase countries;
    // Last: they are destroyed (after finishing their work) before the rest.
    std::unique_ptr<QThreadPool> fileWriter;
    // Reads the .resume of each torrent of addTorrentLater and hands it to the session.
    std::unique_ptr<QThreadPool> laterAdder;

    // Makes the alert queue hold two alerts per torrent with room to spare.
    void sizeAlertQueue(std::size_t torrentCount);

private:
    // Adds what the torrent's .resume file knows to params.
    void withResumeData(lt::add_torrent_params &params) const;
    void saveSessionState();
    void writeResumeData(const lt::add_torrent_params &params);
    // The metadata, bencoded, with the extra trackers and web seeds added.
    void writeTorrentFile(const lt::torrent_info &info, const std::vector<lt::announce_entry> &trackers,
                          const std::vector<std::string> &seeds);
};
