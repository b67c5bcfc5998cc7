#include "EngineFixture.h"
#include "TestPorts.h"

#include "app/ApplicationSettings.h"
#include "engine/TorrentManager.h"
#include "util/InfoHash.h"
#include "util/ProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTest>

#include <libtorrent/announce_entry.hpp>
#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <random>
#include <set>
#include <string>

EngineFixture::EngineFixture()
{
    setProgramFolder(folder.path());
    QDir().mkpath(downloadDir());
    QSettings config(path(QStringLiteral("config.ini")), QSettings::IniFormat);
    config.setValue(QStringLiteral("MovieExts"), QStringList{QStringLiteral("mkv"), QStringLiteral("mp4")});
    config.setValue(QStringLiteral("downloadDir"), downloadDir());
    // Puts the values on disk before the constructor returns, and so before settings() can create
    // the store.
    config.sync();
}

EngineFixture::~EngineFixture()
{
    // The engine goes while the program folder is still set and its files still exist; the folder
    // member is destroyed only after this body.
    deleteEngine();
    setProgramFolder(QString());
}

void EngineFixture::deleteEngine()
{
    // The engine was built with a reference to the settings, so it must go first.
    torrentEngine.reset();
    settingsStore.reset();
}

// Built on first call. The reference holds only until deleteEngine() or restartEngine(); fetch it
// again afterwards.
ApplicationSettings &EngineFixture::settings()
{
    if (!settingsStore)
        settingsStore = std::make_unique<ApplicationSettings>();
    return *settingsStore;
}

QString EngineFixture::path(const QString &relative) const
{
    return folder.filePath(relative);
}

QString EngineFixture::metadataPath(const QString &fileName) const
{
    return path(QStringLiteral("metadata/") + fileName);
}

// Built on first call, with tuning handed over at that moment, so a test sets its tuning before.
// The fixture owns the engine; callers must not delete the pointer.
TorrentManager *EngineFixture::engine()
{
    if (!torrentEngine)
        torrentEngine = std::make_unique<TorrentManager>(settings(), tuning);
    return torrentEngine.get();
}

// Earlier pointers from engine() and references from settings() dangle after this. What is in the
// folder stays, and startSession() is not called here.
TorrentManager *EngineFixture::restartEngine()
{
    deleteEngine();
    return engine();
}

bool EngineFixture::startEngine()
{
    const int first = freePortRange();
    // A first port of 40000 passes {40000, 40010}. Without a free range the result is false and no
    // engine is created.
    return first > 0 && engine()->startSession({first, first + 10});
}

// The standard fixes the output of mt19937, so the same size and seed give the same bytes on every
// platform. Tests can thus build the expected content again instead of keeping it.
QByteArray EngineFixture::pattern(qint64 size, int seed)
{
    std::mt19937 generator(static_cast<unsigned>(seed));
    QByteArray data(size, Qt::Uninitialized);
    for (char &byte : data)
        byte = static_cast<char>(generator() & 0xff);
    return data;
}

// Creates missing parent folders and replaces an existing file. Returns the full path, or an empty
// string if opening fails or the write falls short.
QString EngineFixture::writeFile(const QString &relative, const QByteArray &data) const
{
    const QString full = path(relative);
    QDir().mkpath(QFileInfo(full).path());
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size())
        return {};
    return full;
}

// The index is also the seed, so the films differ in content. Stops at the first failure: the
// three lists stay equally long and match by index, but may hold fewer than count entries. At 64
// KiB a piece, a film of 200000 bytes has 4 pieces, the last of 3392 bytes.
EngineFixture::SeededMovies EngineFixture::seedMovies(int count, qint64 size)
{
    SeededMovies seeded;
    for (int i = 0; i < count; ++i) {
        const QString movie = writeFile(QStringLiteral("media/film%1.mkv").arg(i), pattern(size, i));
        const QString torrent = makeTorrent(QStringLiteral("torrents/film%1.torrent").arg(i), movie, 64 * 1024);
        if (torrent.isEmpty() || !engine()->add(torrent, movie).is_valid())
            break;
        seeded.movies.append(movie);
        seeded.torrents.append(torrent);
        seeded.hashes.append(hashOfTorrent(torrent));
    }
    return seeded;
}

QString EngineFixture::makeTorrent(const QString &torrentRelative, const QString &contentPath,
                                   int pieceLength, const QStringList &trackers,
                                   const QStringList &webSeeds) const
{
    lt::file_storage files;
    lt::add_files(files, contentPath.toStdString());
    lt::create_torrent creator(files, pieceLength, lt::create_torrent::v1_only);
    for (const QString &tracker : trackers)
        creator.add_tracker(tracker.toStdString());
    for (const QString &seed : webSeeds)
        creator.add_url_seed(seed.toStdString());
    lt::error_code ec;
    // The torrent names files from the last part of contentPath, so hashing starts at its parent:
    // for /x/media/film0.mkv the name is film0.mkv and the folder /x/media. Content that cannot be
    // read sets ec and gives an empty path.
    lt::set_piece_hashes(creator, QFileInfo(contentPath).path().toStdString(), ec);
    if (ec)
        return {};
    std::vector<char> buffer;
    lt::bencode(std::back_inserter(buffer), creator.generate());
    return writeFile(torrentRelative, QByteArray(buffer.data(), qsizetype(buffer.size())));
}

// Takes the v1 hash, which suits makeTorrent() with its v1_only flag. An unreadable torrent gives
// a default-constructed hash, not an error.
lt::sha1_hash EngineFixture::hashOfTorrent(const QString &torrentPath)
{
    lt::error_code ec;
    const lt::torrent_info info(torrentPath.toStdString(), ec);
    return ec ? lt::sha1_hash() : info.info_hashes().v1;
}

QStringList EngineFixture::trackersOf(const lt::torrent_handle &handle)
{
    QStringList urls;
    for (const lt::announce_entry &tracker : handle.trackers())
        urls << QString::fromStdString(tracker.url);
    return urls;
}

QStringList EngineFixture::webSeedsOf(const lt::torrent_handle &handle)
{
    QStringList urls;
    for (const std::string &seed : handle.url_seeds())
        urls << QString::fromStdString(seed);
    return urls;
}

QString EngineFixture::hexOf(const lt::sha1_hash &hash)
{
    return hashToText(hash).toLower();
}

// A file that cannot be opened and an empty one both give an empty array, so callers cannot tell
// them apart.
QByteArray EngineFixture::readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Waits up to 10 seconds with the event loop running. The whole content is compared, so a file
// that has its full size but not yet its data does not end the wait. An empty expected value
// matches at once, even with no file there.
QByteArray EngineFixture::readDownloaded(const QString &path, const QByteArray &expected)
{
    // A file that never gets there is returned as it is, for the caller's comparison to show.
    [[maybe_unused]] const bool arrived = QTest::qWaitFor([&] { return readAll(path) == expected; }, 10000);
    return readAll(path);
}

// Changes the pack in place, so values a caller sets afterwards win. With DHT, local discovery and
// port mapping off, tests neither find outside peers nor touch the router.
void EngineFixture::hermetic(lt::settings_pack &pack)
{
    pack.set_bool(lt::settings_pack::enable_dht, false);
    pack.set_bool(lt::settings_pack::enable_lsd, false);
    pack.set_bool(lt::settings_pack::enable_upnp, false);
    pack.set_bool(lt::settings_pack::enable_natpmp, false);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, std::string());
    // In seconds; keeps a closing session from waiting long for a tracker that does not answer.
    pack.set_int(lt::settings_pack::stop_tracker_timeout, 1);
}

int EngineFixture::freePortRange(int count)
{
    return TestPorts::take(count);
}

PlainSession::PlainSession(Transport transport)
{
    lt::settings_pack pack;
    EngineFixture::hermetic(pack);
    // Port 0 lets the system choose a free one; port() tells which it became.
    pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // Both directions are switched off, or the other side could still connect over the unwanted
    // transport. Any other value leaves TCP and uTP on.
    if (transport == Transport::TcpOnly) {
        pack.set_bool(lt::settings_pack::enable_outgoing_utp, false);
        pack.set_bool(lt::settings_pack::enable_incoming_utp, false);
    } else if (transport == Transport::UtpOnly) {
        pack.set_bool(lt::settings_pack::enable_outgoing_tcp, false);
        pack.set_bool(lt::settings_pack::enable_incoming_tcp, false);
    }
    pack.set_int(lt::settings_pack::alert_mask, lt::alert_category::error);
    plain = std::make_unique<lt::session>(lt::session_params(pack));
}

int PlainSession::port() const
{
    return plain->listen_port();
}

lt::torrent_handle PlainSession::download(const QString &torrentPath, const QString &saveFolder,
                                          int peerPort)
{
    lt::add_torrent_params params;
    lt::error_code ec;
    params.ti = std::make_shared<lt::torrent_info>(torrentPath.toStdString(), ec);
    if (ec)
        return {};
    // From the peer alone: a web seed that serves would take pieces, and the bytes counted
    // at the peer would fall short of the file.
    params.ti->set_web_seeds({});
    params.save_path = saveFolder.toStdString();
    const lt::torrent_handle handle = plain->add_torrent(std::move(params), ec);
    // connect_peer() on an invalid handle would throw. A torrent that cannot be added is returned
    // as an invalid handle for the caller to check.
    if (handle.is_valid())
        handle.connect_peer({boost::asio::ip::make_address("127.0.0.1"), quint16(peerPort)});
    return handle;
}

lt::torrent_handle PlainSession::seed(const QString &torrentPath, const QString &saveFolder)
{
    lt::add_torrent_params params;
    lt::error_code ec;
    params.ti = std::make_shared<lt::torrent_info>(torrentPath.toStdString(), ec);
    if (ec)
        return {};
    params.save_path = saveFolder.toStdString();
    // seed_mode takes the files as complete and skips the check on adding, so saveFolder must
    // already hold the content under the torrent's name. The flag is added to the defaults, not
    // put in their place.
    params.flags |= lt::torrent_flags::seed_mode;
    return plain->add_torrent(std::move(params), ec);
}
