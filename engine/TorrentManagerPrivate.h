#pragma once

#include "engine/CountryDatabase.h"
#include "engine/ResumeDataStore.h"

#include <QByteArray>

#include <libtorrent/alert.hpp>
#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/settings_pack.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// Owner of the one BitTorrent session with its files (a ResumeDataStore on the data folder)
// and its country database: the session's creation from the saved state, its seeding and
// listen settings, adds with the saved resume data, removals with the torrent's files, the
// files that alerts ask for, and the shutdown that collects fresh resume data. GUI thread
// only.
class TorrentManagerPrivate
{
public:
    using SessionTuning = std::function<void(lt::settings_pack &)>;
    using AlertHandler = std::function<void(std::vector<lt::alert *> &)>;

    // Creates the session from the saved ".ses_state" (when readable) with the engine's
    // defaults underneath; tune, when set, adjusts the settings last, here and whenever
    // settings are applied. Nothing listens yet.
    TorrentManagerPrivate(const QByteArray &dataFolder, SessionTuning tune);
    ~TorrentManagerPrivate();

    lt::session &session() { return torrentSession; }
    const lt::session &session() const { return torrentSession; }
    ResumeDataStore &files() { return store; }

    // Applies the seeding settings and listens on all interfaces on the first free port of
    // ports.first ... ports.second, waiting a few seconds at most for the session to say
    // whether a TCP socket opened; the alerts taken meanwhile go to handle. On success the
    // port mapping, DHT and local discovery settings follow and the country database is
    // loaded.
    bool listen(const std::pair<int, int> &ports, const AlertHandler &handle);
    // The TCP port the session listens on; 0 when it does not listen. Kept from the listen
    // and its alerts: asking the session would wait behind everything it has to do (at a
    // start, thousands of adds).
    int listenPort() const { return listeningPort; }
    // The country of a peer address, as CountryDatabase says.
    QString countryOf(const boost::asio::ip::address &address) const { return countries.countryOf(address); }

    // Adds with the torrent's saved resume data when a matching ".resume" file exists.
    // Invalid handle when the session refuses the torrent, with the reason in *error when
    // asked for.
    lt::torrent_handle addTorrent(lt::add_torrent_params params, lt::error_code *error = nullptr);
    // Deletes both files of the torrent now and asks the session to remove it;
    // options 1 also deletes the data files. The session confirms with an alert.
    void removeTorrent(const lt::torrent_handle &handle, int options);
    // Writes "<hex>.torrent" for a torrent that has metadata, with the torrent's trackers
    // and web seeds where its metadata names none.
    void saveTorrentFile(const lt::torrent_handle &handle);
    void saveResumeData(const lt::save_resume_data_alert &alert);
    // The files a batch asks for (the .torrent copy of arrived metadata, and resume data)
    // and the listen port it reports.
    void keepBooks(const std::vector<lt::alert *> &alerts);
    // Makes the alert queue hold two alerts per torrent with room to spare.
    void sizeAlertQueue(std::size_t torrentCount);
    // Pauses the session, collects resume data of every torrent that needs it (waiting
    // a bounded time), saves the session state, and returns once every file is written.
    void shutdown();

private:
    // The settings of a listening seed box on the port range.
    lt::settings_pack seedSettings(const std::pair<int, int> &ports) const;
    // Port mapping, DHT (its routers and values) and local discovery.
    lt::settings_pack featureSettings() const;
    bool waitForListen(const std::pair<int, int> &ports, const AlertHandler &handle);
    // The session's answer, which waits for it.
    int sessionListenPort() const;
    // The two halves of the shutdown, which logs each line under its own signature
    // (operation). Asks every torrent that needs it for resume data; how many were asked.
    int requestResumeData(const char *operation);
    // Whether the torrent's resume data holds anything its .resume does not.
    bool hasChanged(const lt::torrent_status &status) const;
    // Writes the resume data of the outstanding requests as it comes, for a bounded time.
    void collectResumeData(int outstanding, const char *operation);
    void saveSessionState();

    SessionTuning tune;
    ResumeDataStore store;
    lt::session torrentSession;
    CountryDatabase countries;
    int listeningPort = 0;
};
