#pragma once

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <libtorrent/fwd.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/sha1_hash.hpp>

#include <functional>
#include <memory>
#include <vector>

class ApplicationSettings;
class TorrentManager;

// A temporary program folder with its config.ini (media suffixes "mkv" and "mp4", the
// download folder inside the temporary folder) and helpers that make media files and
// torrents in it. The engine it starts is hermetic: no DHT, local discovery, UPnP or
// NAT-PMP. The fixture owns the engine and the settings store and deletes them with itself,
// so every test case starts clean.
class EngineFixture
{
public:
    EngineFixture();
    ~EngineFixture();

    bool isValid() const { return folder.isValid(); }
    QString path(const QString &relative) const;
    QString metadataPath(const QString &fileName) const;
    QString downloadDir() const { return path(QStringLiteral("downloads")); }

    // The settings store on the folder's config.ini, created on first use.
    ApplicationSettings &settings();
    // The engine, created on first use with settings() and the session tuning.
    TorrentManager *engine();
    // Deletes engine and settings store and creates them again on the same folder.
    TorrentManager *restartEngine();
    // The session tuning of the engines created afterwards; hermetic() by default.
    void setSessionTuning(std::function<void(lt::settings_pack &)> tune) { tuning = std::move(tune); }
    // startSession on a free range of 11 ports; QVERIFY-able.
    bool startEngine();

    // Deterministic bytes: the same size and seed give the same content.
    static QByteArray pattern(qint64 size, int seed);
    QString writeFile(const QString &relative, const QByteArray &data) const;
    // A v1 torrent of a file or a folder (multi-file), written to torrentRelative, with
    // the trackers and the web seeds (url-list) given.
    QString makeTorrent(const QString &torrentRelative, const QString &contentPath,
                        int pieceLength, const QStringList &trackers = {},
                        const QStringList &webSeeds = {}) const;
    static lt::sha1_hash hashOfTorrent(const QString &torrentPath);
    // Movies the engine seeds, in the order they were made.
    struct SeededMovies
    {
        QStringList movies;
        QStringList torrents;
        QList<lt::sha1_hash> hashes;
    };
    // Writes count movies of size bytes (media/filmN.mkv, pattern N), makes their torrents
    // (torrents/filmN.torrent, 64 KiB pieces) and has the engine seed them; QVERIFY-able:
    // fewer than count when one failed.
    SeededMovies seedMovies(int count, qint64 size);
    // The tracker URLs and the web seeds of a torrent in the session.
    static QStringList trackersOf(const lt::torrent_handle &handle);
    static QStringList webSeedsOf(const lt::torrent_handle &handle);
    // The 40 lower-case hex digits the engine names a torrent's files in the metadata folder by.
    static QString hexOf(const lt::sha1_hash &hash);
    static QByteArray readAll(const QString &path);
    // The file's bytes once they are expected (at most 10 s later), or as they are then. A
    // download turns seeding once every piece passed its hash check, which the library does
    // from its write buffer: the last writes may still be on their way to the file.
    static QByteArray readDownloaded(const QString &path, const QByteArray &expected);

    // The settings that keep a session on loopback and off the public services.
    static void hermetic(lt::settings_pack &pack);
    // A first port with the next ten free as well, no other test's (TestPorts).
    static int freePortRange(int count = 11);

private:
    void deleteEngine();

    QTemporaryDir folder;
    std::function<void(lt::settings_pack &)> tuning = &EngineFixture::hermetic;
    std::unique_ptr<ApplicationSettings> settingsStore;
    std::unique_ptr<TorrentManager> torrentEngine;
};

// A second, plain libtorrent session on 127.0.0.1 for downloading from the engine; it
// speaks TCP and uTP, or only one of them.
class PlainSession
{
public:
    enum class Transport { Any, TcpOnly, UtpOnly };
    explicit PlainSession(Transport transport = Transport::Any);
    int port() const;
    // Adds the torrent (file path) to save into saveFolder and dials the peer, the one source
    // it fetches from (its web seeds are left out).
    lt::torrent_handle download(const QString &torrentPath, const QString &saveFolder, int peerPort);
    // Seeds a complete file from its folder.
    lt::torrent_handle seed(const QString &torrentPath, const QString &saveFolder);

private:
    std::unique_ptr<lt::session> plain;
};

Q_DECLARE_METATYPE(PlainSession::Transport)
