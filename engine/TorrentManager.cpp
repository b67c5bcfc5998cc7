/*
 * Runs the BitTorrent session for the movie torrents and keeps the registry in step with it.
 * Torrents come in three ways: add() waits for the session, addLater() leaves the joining to a
 * later alert, and open() starts a download, with or without its metadata. Each way leads to
 * registerMovie(), which also tells the status cache to expect the torrent. Two timers drive one
 * pump, timeout(), which pops the session's alerts, lets the bookkeeping see them and then hands
 * them one by one to their handlers. startSession() has to succeed before the regular pump runs.
 */
#include "engine/TorrentManager.h"

#include "app/ApplicationSettings.h"
#include "engine/AddParams.h"
#include "engine/EngineLog.h"
#include "engine/LinkMetadata.h"
#include "engine/MovieFilePrivate.h"
#include "engine/TorrentManagerPrivate.h"
#include "engine/UrlSeeds.h"
#include "engine/WebSeedMetadata.h"
#include "util/FileHelpers.h"
#include "util/InfoHash.h"

#include <QDebug>
#include <QDir>
#include <QThreadPool>
#include <QTimer>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_stats.hpp>
#include <libtorrent/torrent_info.hpp>

#include <exception>
#include <optional>

namespace {

// In milliseconds. This is longer than the 500 ms the status cache leaves between its requests for
// updates, so the regular pump alone never ticks too early for one.
constexpr int kPumpInterval = 800;
// While torrents of addLater are on their way: their files are served once they joined.
constexpr int kJoinPumpInterval = 20;

// The registry, the seed pipeline and the status cache all know a torrent by its v1 hash, so
// alerts that carry only a handle are reduced to it here.
lt::sha1_hash hashOf(const lt::torrent_handle &handle)
{
    return handle.info_hashes().v1;
}

} // namespace

TorrentManager::TorrentManager(const ApplicationSettings &applicationSettings, SessionTuning tune, QObject *parent)
    : QObject(parent)
    , settings(applicationSettings)
{
    const QString folder = settings.metadataDir();
    QDir().mkpath(folder);
    // The session lives in d, so d comes before the helpers that are given d->session() or
    // d->files(); the worker likewise comes before the status cache and the peer lists that use
    // it.
    d = std::make_unique<TorrentManagerPrivate>(QDir::toNativeSeparators(folder).toUtf8(), std::move(tune));
    worker = std::make_unique<QThreadPool>();
    // With a single thread the tasks run one at a time. The status cache, the peer lists and
    // changeWebSeeds() share it, so a slow task of one holds up the others.
    worker->setMaxThreadCount(1);
    statusCache = std::make_unique<StatusCache>(d->session(), registry, *worker);
    peerLists = std::make_unique<PeerLists>(*worker);
    seeds = std::make_unique<SeedPipeline>(d->session(), d->files());
    webSeedMetadata = std::make_unique<WebSeedMetadata>(d->session());

    timer = new QTimer(this);
    timer->setInterval(kPumpInterval);
    connect(timer, &QTimer::timeout, this, &TorrentManager::timeout);
    // Runs beside the regular timer, not instead of it: addLater() starts it and seedJoined()
    // stops it once no seed is pending.
    joinPump = new QTimer(this);
    joinPump->setInterval(kJoinPumpInterval);
    connect(joinPump, &QTimer::timeout, this, &TorrentManager::timeout);

    qRegisterMetaType<lt::sha1_hash>("libtorrent::big_number");
    qRegisterMetaType<lt::torrent_handle>("libtorrent::torrent_handle");

    downloadDir = settings.downloadDir();
    QDir().mkpath(downloadDir);
}

TorrentManager::~TorrentManager()
{
    timer->stop();
    joinPump->stop();
    // Its questions go to the session and their answers to the status cache.
    worker->waitForDone();
}

bool TorrentManager::startSession(const std::pair<int, int> &ports)
{
    // Alerts handed over while listen() is at work take the same route as those of the pump, so
    // the registry and the handlers see them too.
    const bool listening = d->listen(ports, [this](std::vector<lt::alert *> &alerts) { handleAlerts(alerts); });
    // The seeding settings replaced the alert queue's size.
    seeds->settingsReplaced();
    if (!listening) {
        qCWarning(zrimEngine).noquote() << Q_FUNC_INFO
                             << QStringLiteral("listen port %1 - %2 failed!").arg(ports.first).arg(ports.second);
        return false;
    }
    qCInfo(zrimEngine).noquote() << QStringLiteral("BitTorrent session listening on port %1").arg(listenPort());
    timer->start();
    return true;
}

void TorrentManager::stopSession()
{
    // Seeds still on their way need a running session to join, so they are waited for before the
    // shutdown.
    seeds->waitForAdds();
    d->shutdown();
}

lt::settings_pack TorrentManager::sessionSettings() const
{
    return d->session().get_settings();
}

int TorrentManager::listenPort() const
{
    return d->listenPort();
}

// Seeds a movie file that is on disk already. An invalid handle means that a file is missing, the
// .torrent could not be read or the session refused it. The call waits for the session; addLater()
// is the one for many torrents.
lt::torrent_handle TorrentManager::add(const QString &torrentPath, const QString &mediaPath)
{
    if (!fileExists(torrentPath)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Torrent not exist:" << torrentPath;
        return {};
    }
    if (!fileExists(mediaPath)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Storage not exist:" << mediaPath;
        return {};
    }
    // Read here rather than by the library: with the engine's limit on a file's size.
    const std::shared_ptr<lt::torrent_info> info = metadataOfFile(torrentPath);
    if (!info) {
        qCWarning(zrimEngine) << "Invalied torrent: " << torrentPath;
        return {};
    }
    // The library looks for the torrent's files below the save folder, so it gets the movie's
    // directory and not the path of the movie itself.
    const QString saveFolder = directoryPart(mediaPath);
    lt::add_torrent_params params = seedParams(info, saveFolder, FileLimits::of(settings));
    // The session refuses a torrent it has already; that one's handle is the answer.
    // (Asking first would cost every add a round trip to the session.)
    lt::error_code addError;
    const lt::torrent_handle handle = d->addTorrent(std::move(params), &addError);
    // Tested before the handle's validity, or a torrent the session has already would be reported
    // as a failure. It is not registered a second time.
    if (addError == lt::errors::duplicate_torrent)
        return findTorrent(info->info_hashes().v1);
    if (!handle.is_valid())
        return handle;
    // The handle goes back to the caller even when no movie is found in the torrent:
    // registerSeed() only logs that, and the torrent stays in the session.
    registerSeed(handle, *info, saveFolder);
    return handle;
}

// True means that the torrent was accepted, not that it joined: the outcome comes later through
// takeJoinedSeeds(). False means unusable metadata or a missing movie file.
bool TorrentManager::addLater(std::shared_ptr<lt::torrent_info> info, const QString &mediaPath)
{
    if (!info || !info->is_valid())
        return false;
    if (!fileExists(mediaPath)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Storage not exist:" << mediaPath;
        return false;
    }
    if (seeds->readd(info->info_hashes().v1))
        return true;
    const QString saveFolder = directoryPart(mediaPath);
    lt::add_torrent_params params = seedParams(info, saveFolder, FileLimits::of(settings));
    // The parameters were built first because info is moved away here; nothing below this line may
    // use it. The seed keeps the metadata and the folder for registerSeed(), which runs when the
    // alert arrives.
    seeds->add(std::move(params), {std::move(info), saveFolder}, registry.movies().size());
    if (!joinPump->isActive())
        joinPump->start();
    return true;
}

std::vector<std::pair<lt::sha1_hash, bool>> TorrentManager::takeJoinedSeeds(std::chrono::milliseconds wait)
{
    // Waits only when there is nothing to hand out yet and something is still to come. It is one
    // wait and one pump, and any kind of alert ends the wait, so an empty answer does not mean
    // that all have joined; pendingSeedCount() tells that.
    if (!seeds->hasJoined() && seeds->pendingCount() > 0) {
        d->session().wait_for_alert(wait);
        timeout();
    }
    return seeds->takeJoined();
}

int TorrentManager::pendingSeedCount() const
{
    return seeds->pendingCount();
}

void TorrentManager::seedJoined(const lt::add_torrent_alert &alert)
{
    // Downloads and add() post the same alert; they have been dealt with.
    const std::optional<std::pair<lt::sha1_hash, SeedPipeline::Seed>> taken = seeds->take(alert);
    if (!taken)
        return;
    if (seeds->pendingCount() == 0)
        joinPump->stop();
    // Failures are recorded as well, with false, so that whoever calls takeJoinedSeeds() hears
    // about each seed taken here.
    seeds->joined(taken->first, joinSeed(alert, taken->first, taken->second));
}

bool TorrentManager::joinSeed(const lt::add_torrent_alert &alert, const lt::sha1_hash &hash,
                              const SeedPipeline::Seed &seed)
{
    // The session had the torrent before this add. It counts as joined if it is still there,
    // unless remove() was called in the meantime: that call found the torrent in the session and
    // removed it itself.
    if (alert.error == lt::errors::duplicate_torrent)
        return seed.removed ? false : findTorrent(hash).is_valid();
    if (alert.error || !alert.handle.is_valid()) {
        qCWarning(zrimEngine).noquote() << Q_FUNC_INFO << QString::fromStdString(alert.error.message());
        return false;
    }
    if (seed.removed) {
        // remove() may have found the torrent in the session before this alert was handled and
        // ordered its removal then; it must not be ordered twice.
        if (!registry.isRemoving(hash)) {
            d->removeTorrent(alert.handle, seed.removeOptions);
            registry.startRemoval(hash);
        }
        return false;
    }
    registerSeed(alert.handle, *seed.info, seed.saveFolder);
    return true;
}

void TorrentManager::changeWebSeeds(const std::vector<WebSeedChange> &changes)
{
    std::vector<std::pair<lt::torrent_handle, std::vector<std::string>>> seeded;
    for (const WebSeedChange &change : changes) {
        const MovieFilePrivate *movie = registry.movie(change.hash);
        // A seed keeps no copy of its .torrent: the published one, rewritten already, is it.
        // A .resume it has keeps its web seeds, which override the .torrent's: the stop
        // writes it again even if the seed served nothing.
        if (!movie || registry.isDownload(change.hash))
            continue;
        d->files().mustSaveLater(change.hash);
        seeded.emplace_back(movie->handle(), change.urls);
    }
    if (seeded.empty())
        return;
    // Asking a torrent for its web seeds waits for the session's thread.
    worker->start([seeded = std::move(seeded)] {
        // The task owns its list of handles and addresses and uses nothing of the manager: the
        // registry was read beforehand, on the calling thread.
        for (const auto &[handle, urls] : seeded)
            replaceUrlSeeds(handle, urls);
    });
}

// Starts a download, or returns the handle of a movie registered already. While the torrent is
// being removed or still waits for its metadata the answer is an invalid handle, so opening the
// same link twice in a row can fail the second time.
lt::torrent_handle TorrentManager::open(const lt::torrent_info &metadata, bool saveCopy)
{
    const lt::sha1_hash hash = metadata.info_hashes().v1;
    if (registry.isRemoving(hash)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Torrent removing...";
        return {};
    }
    if (registry.awaitsMetadata(hash)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Torrent adding...";
        return {};
    }
    if (const MovieFilePrivate *movie = registry.movie(hash))
        return movie->handle();

    const bool hasMetadata = metadata.is_valid();
    const lt::add_torrent_params params = downloadParams(metadata, downloadDir);
    const lt::torrent_handle handle = d->addTorrent(params);
    if (!handle.is_valid())
        return handle;

    // A download gets limits of its own: 5 connections, 5 upload slots and 20480 bytes per second,
    // which is 20 KiB/s. applyFileLimits() passes over downloads, so a change of the settings
    // leaves these alone.
    handle.set_max_connections(5);
    handle.set_max_uploads(5);
    handle.set_upload_limit(20480);
    registry.addDownload(hash);
    if (hasMetadata) {
        registerMovie(std::make_shared<MovieFilePrivate>(handle, settings.movieExts()));
        if (saveCopy)
            d->files().saveTorrentFile(metadata);
    } else {
        // Without metadata the files are unknown, so no movie can be registered yet;
        // metadataReceived() does it later. saveCopy has no effect on this path. If the link names
        // web seeds, the first one is also asked for the metadata.
        registry.awaitMetadata(hash);
        if (!params.url_seeds.empty())
            webSeedMetadata->fetch(hash, QString::fromStdString(params.url_seeds.front()));
    }
    return handle;
}

lt::torrent_handle TorrentManager::openLink(const QString &link)
{
    const std::unique_ptr<lt::torrent_info> metadata = metadataOfLink(link);
    if (!metadata)
        return {};
    if (metadata->trackers().empty()) {
        qCDebug(zrimEngine).noquote() << Q_FUNC_INFO
                           << QStringLiteral("No trucker in %1, add default trackers!").arg(link);
        // All go into tier 0. The list is the one trackersChanged() set last; torrents opened
        // before a change keep the trackers they have.
        for (const QString &tracker : std::as_const(announceList))
            metadata->add_tracker(tracker.toStdString(), 0);
    }
    return open(*metadata, true);
}

void TorrentManager::remove(const lt::sha1_hash &hash, int options)
{
    if (registry.isRemoving(hash)) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Torrent removing...";
        return;
    }
    // Gives the handle only for a registered movie. A torrent without one, such as a download
    // still waiting for its metadata, has to be looked up in the session instead.
    lt::torrent_handle target = registry.unregister(hash);
    if (target.is_valid()) {
        statusCache->forget(hash);
    } else {
        target = findTorrent(hash);
        if (target.is_valid())
            qCDebug(zrimEngine).noquote() << Q_FUNC_INFO << "impl remove: " + hashToText(hash);
    }
    registry.leave(hash);
    // On its way into the session: it leaves as soon as it joins (unless it is there
    // already and leaves now). A handle whose torrent is already gone gets no removal
    // alert: nothing to wait for.
    seeds->markRemoved(hash, options);
    if (!target.is_valid())
        return;
    d->removeTorrent(target, options);
    // From here on a second remove() or an open() of the same hash is turned away, and joinSeed()
    // does not order another removal.
    registry.startRemoval(hash);
}

void TorrentManager::applyFileLimits()
{
    const FileLimits limits = FileLimits::of(settings);
    int applied = 0;
    for (const lt::torrent_handle &torrent : d->session().get_torrents()) {
        if (registry.isDownload(hashOf(torrent)))
            continue;
        limits.applyTo(torrent);
        ++applied;
    }
    qCDebug(zrimEngine) << Q_FUNC_INFO << applied << "torrents: upload" << limits.upload << "connections"
             << limits.connections << "uploads" << limits.uploads;
}

// Asks the session and waits for its answer, but also finds torrents without a registered movie.
// handle() is the cheap way for registered ones.
lt::torrent_handle TorrentManager::findTorrent(const lt::sha1_hash &hash) const
{
    return d->session().find_torrent(hash);
}

lt::torrent_handle TorrentManager::handle(const lt::sha1_hash &hash) const
{
    const MovieFilePrivate *movie = registry.movie(hash);
    return movie ? movie->handle() : lt::torrent_handle();
}

QList<lt::sha1_hash> TorrentManager::torrents() const
{
    return registry.hashes();
}

std::vector<TorrentManager::MovieStatus> TorrentManager::movieStatuses(lt::status_flags_t flags,
                                                                      const StatusFilter &keep) const
{
    return statusCache->statuses(flags, keep);
}

std::vector<TorrentManager::MovieStatus> TorrentManager::changedMovieStatuses(quint64 &mark) const
{
    return statusCache->changedStatuses(mark);
}

std::vector<TorrentManager::MovieStatus> TorrentManager::movieStatusesOf(const QList<lt::sha1_hash> &hashes) const
{
    return statusCache->statusesOf(hashes);
}

void TorrentManager::collectPeers(QObject *context, std::function<void(std::vector<MoviePeers> &)> done)
{
    // The peer count comes from the cached status, so a torrent whose first peer has only just
    // connected may be left out until the next report.
    const auto connected = [](const lt::torrent_status &status) { return status.num_peers > 0; };
    peerLists->collect(movieStatuses({}, connected), context, std::move(done));
}

QString TorrentManager::peerCountry(const lt::peer_info &peer) const
{
    return addressCountry(peer.ip.address());
}

QString TorrentManager::addressCountry(const boost::asio::ip::address &address) const
{
    return d->countryOf(address);
}

void TorrentManager::trackersChanged(const QStringList &announceList)
{
    qCDebug(zrimEngine) << Q_FUNC_INFO << announceList;
    this->announceList = announceList;
}

void TorrentManager::timeout()
{
    std::vector<lt::alert *> alerts;
    // The alerts belong to the session and are valid only until the next pop, so they are handled
    // at once and no handler may keep a pointer to one.
    d->session().pop_alerts(&alerts);
    handleAlerts(alerts);
    // Comes after the alerts, so that statuses which have just arrived are in the cache before it
    // decides which ones are stale.
    statusCache->tick();
    // The report comes with a later pump; it costs the session one copy of its counters.
    d->session().post_session_stats();
}

std::vector<std::int64_t> TorrentManager::sessionCounters(const std::vector<std::string> &names) const
{
    std::vector<std::int64_t> values;
    values.reserve(names.size());
    for (const std::string &name : names) {
        // -1 for a name the library does not know, 0 before its first report.
        const int index = lt::find_metric_idx(name);
        const bool reported = index >= 0 && std::size_t(index) < lastCounters.size();
        // Before the first report lastCounters is empty: a known name with index 3 gives 0, since
        // 3 is not below 0, and an unknown one with index -1 gives -1. Each name keeps its place
        // in the answer.
        values.push_back(reported ? lastCounters[std::size_t(index)] : index < 0 ? -1 : 0);
    }
    return values;
}

void TorrentManager::handleAlerts(std::vector<lt::alert *> &alerts)
{
    if (alerts.empty())
        return;
    // The books see the whole batch before the first alert is dispatched, because the handlers
    // look torrents up in the registry.
    d->keepBooks(alerts);
    registry.keepBooks(alerts);
    alertFilter(alerts);
}

void TorrentManager::alertFilter(std::vector<lt::alert *> &alertDeque)
{
    for (lt::alert *alert : alertDeque) {
        // A torrent removed while its alert waited in the queue makes handle calls throw;
        // that must not end the pump.
        try {
            if (const auto *paused = lt::alert_cast<lt::torrent_paused_alert>(alert)) {
                torrentPaused(hashOf(paused->handle));
            } else if (const auto *resumed = lt::alert_cast<lt::torrent_resumed_alert>(alert)) {
                torrentResumed(hashOf(resumed->handle));
            } else if (const auto *removed = lt::alert_cast<lt::torrent_removed_alert>(alert)) {
                torrentRemoved(removed->info_hashes.v1);
            } else if (const auto *piece = lt::alert_cast<lt::piece_finished_alert>(alert)) {
                pieceFinished(hashOf(piece->handle), static_cast<int>(piece->piece_index));
            } else if (const auto *read = lt::alert_cast<lt::read_piece_alert>(alert)) {
                const bool failed = read->error || !read->buffer;
                // Copies the bytes, as the buffer is the alert's own. A failed read is passed on
                // as empty data rather than dropped, so the movie still learns that the piece was
                // answered.
                const QByteArray data = failed ? QByteArray() : QByteArray(read->buffer.get(), read->size);
                readPieceFinished(hashOf(read->handle), static_cast<int>(read->piece), data);
            } else if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert)) {
                metadataReceived(metadata->handle);
            } else if (const auto *added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
                seedJoined(*added);
            } else if (auto *update = lt::alert_cast<lt::state_update_alert>(alert)) {
                statusCache->take(update->status);
            } else if (const auto *stats = lt::alert_cast<lt::session_stats_alert>(alert)) {
                const lt::span<std::int64_t const> counters = stats->counters();
                lastCounters.assign(counters.begin(), counters.end());
            }
        } catch (const std::exception &error) {
            qCWarning(zrimEngine) << Q_FUNC_INFO << alert->what() << error.what();
        }
    }
}

void TorrentManager::torrentPaused(const lt::sha1_hash &hashNumber)
{
    Q_UNUSED(hashNumber);
    qCDebug(zrimEngine) << Q_FUNC_INFO;
}

void TorrentManager::torrentResumed(const lt::sha1_hash &hashNumber)
{
    qCDebug(zrimEngine) << Q_FUNC_INFO;
    MovieFilePrivate *movie = registry.movie(hashNumber);
    if (!movie)
        return;
    // Repeats the seek to the piece the movie wanted already; the position itself does not change.
    movie->seekToIndex(movie->wantIndex());
    movie->handle().flush_cache();
}

void TorrentManager::torrentRemoved(const lt::sha1_hash &hashNumber)
{
    Q_UNUSED(hashNumber);
    qCDebug(zrimEngine) << Q_FUNC_INFO;
}

void TorrentManager::pieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex)
{
    // Alerts can also come for torrents without a registered movie, for instance after remove();
    // those are ignored.
    if (MovieFilePrivate *movie = registry.movie(hashNumber))
        movie->finished(pieceIndex);
}

void TorrentManager::readPieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex,
                                       const QByteArray &buffer)
{
    if (MovieFilePrivate *movie = registry.movie(hashNumber))
        movie->readFinished(pieceIndex, buffer);
}

// Completes an open() that had no metadata: the files are known now, so the movie can be looked
// for. If there is none, the torrent stays in the session unregistered.
void TorrentManager::metadataReceived(const lt::torrent_handle &handle)
{
    qCDebug(zrimEngine) << Q_FUNC_INFO;
    if (!handle.is_valid())
        return;
    if (!registerMovie(std::make_shared<MovieFilePrivate>(handle, settings.movieExts())))
        qCWarning(zrimEngine) << Q_FUNC_INFO << "movie not exist!";
}

void TorrentManager::registerSeed(const lt::torrent_handle &handle, const lt::torrent_info &info,
                                  const QString &saveFolder)
{
    // In seed mode every piece counts as present.
    const lt::typed_bitfield<lt::piece_index_t> allPieces(info.num_pieces(), true);
    if (!registerMovie(std::make_shared<MovieFilePrivate>(handle, info, saveFolder, allPieces, settings.movieExts())))
        qCWarning(zrimEngine) << Q_FUNC_INFO << "Can't find movie in: ";
}

bool TorrentManager::registerMovie(std::shared_ptr<MovieFilePrivate> movie)
{
    // Taken before the move below, which leaves movie empty.
    const lt::sha1_hash hash = hashOf(movie->handle());
    // The registry comes first: the status cache keeps statuses of registered torrents only, so
    // expecting one that was turned down would be pointless.
    if (!registry.registerMovie(std::move(movie)))
        return false;
    // A torrent registered (again: its metadata arrived) has a new status to fetch.
    statusCache->expect(hash);
    return true;
}
