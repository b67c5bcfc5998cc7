#include "engine/TorrentManager.h"

#include "app/ApplicationSettings.h"
#include "engine/MovieFilePrivate.h"
#include "engine/TorrentManagerPrivate.h"
#include "util/FileHelpers.h"
#include "util/InfoHash.h"

#include <QDebug>
#include <QDir>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/error_code.hpp>
#include <libtorrent/magnet_uri.hpp>
#include <libtorrent/peer_info.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/torrent_info.hpp>

#include <chrono>
#include <climits>
#include <exception>
#include <optional>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPumpInterval = 800;
// How often the pump asks the session for the statuses that changed. The session takes
// its figures once a second; asking more often only splits the same changes.
constexpr auto kStatusPostInterval = std::chrono::milliseconds(500);
// A torrent with peers that the session has not reported for this long is asked for
// directly: the session reports a torrent while data moves, not when a peer sits idle or
// the last bytes of a rate have gone.
constexpr auto kStatusStaleAfter = std::chrono::seconds(2);
// While torrents of addLater are on their way: their files are served once they joined.
constexpr int kJoinPumpInterval = 20;
// How long startSession waits for the session to report its listen sockets.
constexpr auto kListenWait = std::chrono::seconds(5);

// Public DHT bootstrap services, all on the classic port.
constexpr const char *kDhtRouters = "router.bittorrent.com:6881,router.utorrent.com:6881,"
                                    "dht.transmissionbt.com:6881,dht.aelitis.com:6881";

TorrentManager *single = nullptr;

std::function<void(lt::settings_pack &)> &sessionOverrides()
{
    static std::function<void(lt::settings_pack &)> overrides;
    return overrides;
}

void applyOverrides(lt::settings_pack &pack)
{
    if (sessionOverrides())
        sessionOverrides()(pack);
}

// The session settings of a listening seed box: the library's seeding preset, our user
// agent, no queueing, several connections per address (viewers behind one NAT address,
// and a client on the same host that dials back), and the listen range without the
// library's fallback to an arbitrary port.
lt::settings_pack seedSettings(const std::pair<int, int> &ports)
{
    lt::settings_pack pack = lt::high_performance_seed();
    pack.set_str(lt::settings_pack::user_agent, "velloran./0.16.0.0");
    pack.set_int(lt::settings_pack::active_seeds, 90000);
    pack.set_int(lt::settings_pack::active_limit, 90000);
    pack.set_bool(lt::settings_pack::allow_multiple_connections_per_ip, true);
    // Two values of the preset cost uTP peers most of their rate (measured with the seed
    // benchmark: a uTP-only client got about a quarter of what it gets from a session
    // with the library's defaults, TCP clients lost nothing without them). The preset's
    // deep send buffers (1 MiB low watermark, 3 MiB high, 150 % of the rate) queue far more
    // than uTP's congestion window sends at once, and preferring TCP starves uTP peers
    // whenever TCP peers share the session. The library's defaults for both serve TCP
    // peers at full speed too.
    const lt::settings_pack defaults = lt::default_settings();
    for (const int name : {lt::settings_pack::send_buffer_low_watermark, lt::settings_pack::send_buffer_watermark,
                           lt::settings_pack::send_buffer_watermark_factor, lt::settings_pack::mixed_mode_algorithm})
        pack.set_int(name, defaults.get_int(name));
    pack.set_str(lt::settings_pack::listen_interfaces, "0.0.0.0:" + std::to_string(ports.first));
    pack.set_int(lt::settings_pack::max_retry_port_bind, std::max(0, ports.second - ports.first));
    pack.set_bool(lt::settings_pack::listen_system_port_fallback, false);
    applyOverrides(pack);
    return pack;
}

// Port mapping, DHT (its routers and values) and local discovery. The DHT has no port
// of its own any more: it shares the listen socket's UDP port.
lt::settings_pack featureSettings()
{
    lt::settings_pack pack;
    pack.set_bool(lt::settings_pack::enable_upnp, true);
    pack.set_bool(lt::settings_pack::enable_natpmp, true);
    pack.set_bool(lt::settings_pack::enable_dht, true);
    pack.set_str(lt::settings_pack::dht_bootstrap_nodes, kDhtRouters);
    pack.set_int(lt::settings_pack::dht_max_peers_reply, 100);
    pack.set_int(lt::settings_pack::dht_search_branching, 5);
    pack.set_int(lt::settings_pack::dht_max_fail_count, 20);
    pack.set_int(lt::settings_pack::dht_max_torrents, 2000);
    pack.set_int(lt::settings_pack::dht_max_dht_items, 700);
    pack.set_int(lt::settings_pack::dht_max_torrent_search_reply, 20);
    pack.set_bool(lt::settings_pack::dht_restrict_routing_ips, true);
    pack.set_bool(lt::settings_pack::dht_restrict_search_ips, true);
    pack.set_bool(lt::settings_pack::enable_lsd, true);
    applyOverrides(pack);
    return pack;
}

// The torrent a link names: a magnet link knows only the info-hash, its trackers (all
// in tier 0) and its web seed; anything else is the path of a .torrent file.
std::unique_ptr<lt::torrent_info> metadataOfLink(const QString &link)
{
    lt::error_code ec;
    const QLatin1String scheme("magnet:");
    if (link.startsWith(scheme, Qt::CaseInsensitive)) {
        // The library's parser knows the scheme in lower case only.
        const QString normalized = scheme + link.mid(scheme.size());
        const lt::add_torrent_params magnet = lt::parse_magnet_uri(normalized.toStdString(), ec);
        if (ec)
            return nullptr;
        auto metadata = std::make_unique<lt::torrent_info>(magnet.info_hashes);
        for (const std::string &tracker : magnet.trackers)
            metadata->add_tracker(tracker, 0);
        const QString seed = parseHttpSeed(link);
        if (!seed.isEmpty())
            metadata->add_url_seed(seed.toStdString());
        return metadata;
    }
    // Read as every small file is: a FIFO at the path must not stop the caller.
    const std::optional<SmallFile> file = readSmallFile(link, TorrentManagerPrivate::kReadLimit);
    if (!file)
        return nullptr;
    auto metadata = std::make_unique<lt::torrent_info>(lt::span<const char>(file->data.constData(), file->data.size()),
                                                       ec, lt::from_span);
    if (ec)
        return nullptr;
    return metadata;
}

// How torrents join the session: auto-managed, so that the session's queue starts them
// (startSession raises its active limits so that it never holds one back), with the IP
// filter applied and status updates subscribed. Downloads join paused and the queue
// starts them; seeded files start at once (add). The library's default flags would also
// mark every torrent's resume data as outdated, so that every unchanged .resume would be
// rewritten at exit; addTorrent marks only the torrents that have no usable .resume.
constexpr lt::torrent_flags_t kAddFlags = lt::torrent_flags::paused
                                          | lt::torrent_flags::auto_managed
                                          | lt::torrent_flags::apply_ip_filter
                                          | lt::torrent_flags::update_subscribe;

lt::sha1_hash hashOf(const lt::torrent_handle &handle)
{
    return handle.info_hashes().v1;
}

// The library stops updating a torrent's rates once its last peer has gone, so the last
// rate would stand for good.
void clearRatesWithoutPeers(lt::torrent_status &status)
{
    if (status.num_peers == 0) {
        status.upload_rate = status.download_rate = 0;
        status.upload_payload_rate = status.download_payload_rate = 0;
    }
}

} // namespace

TorrentManager *TorrentManager::instance()
{
    if (!single)
        single = new TorrentManager;
    return single;
}

void TorrentManager::setSessionOverrides(std::function<void(lt::settings_pack &)> overrides)
{
    sessionOverrides() = std::move(overrides);
}

TorrentManager::TorrentManager()
{
    ApplicationSettings *settings = ApplicationSettings::instance();
    const QString folder = settings->metadataDir();
    QDir().mkpath(folder);
    d = std::make_unique<TorrentManagerPrivate>(QDir::toNativeSeparators(folder).toUtf8(),
                                                sessionOverrides());

    timer = new QTimer(this);
    timer->setInterval(kPumpInterval);
    connect(timer, &QTimer::timeout, this, &TorrentManager::timeout);
    joinPump = new QTimer(this);
    joinPump->setInterval(kJoinPumpInterval);
    connect(joinPump, &QTimer::timeout, this, &TorrentManager::timeout);

    downloadDir = settings->downloadDir();

    qRegisterMetaType<lt::sha1_hash>("libtorrent::big_number");
    qRegisterMetaType<lt::torrent_handle>("libtorrent::torrent_handle");

    QDir().mkpath(downloadDir);
    network = new QNetworkAccessManager(this);
    worker = std::make_unique<QThreadPool>();
    worker->setMaxThreadCount(1);
}

TorrentManager::~TorrentManager()
{
    timer->stop();
    joinPump->stop();
    // Its questions go to the session.
    worker->waitForDone();
    movies.clear();
    d.reset();
    if (single == this)
        single = nullptr;
}

bool TorrentManager::startSession(const std::pair<int, int> &ports)
{
    lt::settings_pack seeding = seedSettings(ports);
    // Unchanged listen interfaces make the session keep its sockets and report nothing;
    // a bind that failed before is retried explicitly.
    const bool sameInterfaces =
        d->session.get_settings().get_str(lt::settings_pack::listen_interfaces)
        == seeding.get_str(lt::settings_pack::listen_interfaces);
    d->session.apply_settings(std::move(seeding));
    alertQueueCapacity = 0;

    bool listening = false;
    if (sameInterfaces && d->session.is_listening()) {
        listening = true;
    } else {
        if (sameInterfaces)
            d->session.reopen_network_sockets();
        listening = waitForListen(ports);
    }
    if (!listening) {
        qWarning().noquote() << Q_FUNC_INFO
                             << QStringLiteral("listen port %1 - %2 failed!").arg(ports.first).arg(ports.second);
        return false;
    }

    d->session.apply_settings(featureSettings());
    d->countries.load();
    timer->start();
    return true;
}

// The listen alerts come with whatever else the session queued; that is pumped as usual
// so that nothing is lost. A queue that overflowed may have dropped the listen alerts
// themselves: once it is drained without an answer, the session's own state stands (the
// bind happened before the session answers any later question).
bool TorrentManager::waitForListen(const std::pair<int, int> &ports)
{
    const auto listensInRange = [this, &ports] {
        const int port = listenPort();
        return port >= ports.first && port <= ports.second;
    };
    const Clock::time_point deadline = Clock::now() + kListenWait;
    std::optional<bool> result;
    while (!result && Clock::now() < deadline) {
        d->session.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert *> alerts;
        d->session.pop_alerts(&alerts);
        result = TorrentManagerPrivate::listenResult(alerts);
        handleAlerts(alerts);
        if (!result && alerts.empty())
            result = listensInRange();
    }
    return result.value_or(listensInRange());
}

void TorrentManager::stopSession()
{
    d->shutdown();
}

lt::settings_pack TorrentManager::sessionSettings() const
{
    return d->session.get_settings();
}

int TorrentManager::listenPort() const
{
    return d->session.is_listening() ? d->session.listen_port() : 0;
}

lt::torrent_handle TorrentManager::add(const QString &torrentPath, const QString &mediaPath)
{
    if (!fileExists(torrentPath)) {
        qWarning() << Q_FUNC_INFO << "Torrent not exist:" << torrentPath;
        return {};
    }
    if (!fileExists(mediaPath)) {
        qWarning() << Q_FUNC_INFO << "Storage not exist:" << mediaPath;
        return {};
    }
    // Read here rather than by the library: the same bytes become the engine's copy.
    const std::optional<SmallFile> file = readSmallFile(torrentPath, TorrentManagerPrivate::kReadLimit);
    const QByteArray *data = file ? &file->data : nullptr;
    lt::error_code ec;
    std::shared_ptr<lt::torrent_info> info;
    if (data)
        info = std::make_shared<lt::torrent_info>(lt::span<const char>(data->constData(), data->size()), ec,
                                                  lt::from_span);
    if (!data || ec) {
        qWarning() << "Invalied torrent: " << torrentPath;
        return {};
    }
    const QString saveFolder = directoryPart(mediaPath);
    lt::add_torrent_params params = seedParams(info, saveFolder);
    // The session refuses a torrent it has already; that one's handle is the answer.
    // (Asking first would cost every add a round trip to the session.)
    lt::error_code addError;
    const lt::torrent_handle handle = d->addTorrent(std::move(params), &addError);
    if (addError == lt::errors::duplicate_torrent)
        return findTorrent(info->info_hashes().v1);
    if (!handle.is_valid())
        return handle;
    // In seed mode every piece counts as present.
    const lt::typed_bitfield<lt::piece_index_t> allPieces(info->num_pieces(), true);
    if (registerMovie(std::make_shared<MovieFilePrivate>(handle, *info, saveFolder, allPieces)))
        d->saveTorrentCopy(info->info_hashes().v1, *data);
    else
        qWarning() << Q_FUNC_INFO << "Can't find movie in: ";
    return handle;
}

lt::add_torrent_params TorrentManager::seedParams(std::shared_ptr<lt::torrent_info> info,
                                                  const QString &saveFolder)
{
    lt::add_torrent_params params;
    params.ti = std::move(info);
    params.save_path = saveFolder.toStdString();
    // Added running rather than paused and resumed: the same state without a second
    // request per torrent and a resumed alert whose handling (finished torrents are left
    // alone) would only ask every seeded torrent for its status once more.
    params.flags = (kAddFlags & ~lt::torrent_flags::paused) | lt::torrent_flags::seed_mode
                   | lt::torrent_flags::duplicate_is_error;
    // Given with the torrent rather than set afterwards: three requests fewer per add.
    const FileLimits limits = fileLimits();
    params.upload_limit = limits.upload;
    params.max_connections = limits.connections;
    params.max_uploads = limits.uploads;
    return params;
}

bool TorrentManager::addLater(std::shared_ptr<lt::torrent_info> info, const QString &mediaPath,
                              const QByteArray &torrentData)
{
    if (!info || !info->is_valid())
        return false;
    if (!fileExists(mediaPath)) {
        qWarning() << Q_FUNC_INFO << "Storage not exist:" << mediaPath;
        return false;
    }
    const lt::sha1_hash hash = info->info_hashes().v1;
    if (const auto pending = pendingSeeds.find(hash); pending != pendingSeeds.end()) {
        pending->second.removed = false;
        return true;
    }
    const QString saveFolder = directoryPart(mediaPath);
    pendingSeeds.emplace(hash, PendingSeed{info, saveFolder, torrentData});
    // Every torrent posts an add alert and a state change; a queue that overflowed would
    // drop the add alerts and leave their files waiting. The queue grows in large steps,
    // without asking the session for its size again: a question waits until the session
    // has added every torrent posted before it.
    if (alertQueueCapacity == 0)
        alertQueueCapacity = d->session.get_settings().get_int(lt::settings_pack::alert_queue_size);
    const std::size_t wanted = 2 * (movies.size() + pendingSeeds.size()) + 1000;
    if (wanted > std::size_t(alertQueueCapacity)) {
        alertQueueCapacity = int(std::min<std::size_t>(2 * wanted, INT_MAX));
        lt::settings_pack pack;
        pack.set_int(lt::settings_pack::alert_queue_size, alertQueueCapacity);
        d->session.apply_settings(std::move(pack));
    }
    d->addTorrentLater(seedParams(std::move(info), saveFolder));
    if (!joinPump->isActive())
        joinPump->start();
    return true;
}

std::vector<std::pair<lt::sha1_hash, bool>> TorrentManager::takeJoinedSeeds(std::chrono::milliseconds wait)
{
    if (joinedSeeds.empty() && !pendingSeeds.empty()) {
        d->session.wait_for_alert(wait);
        timeout();
    }
    return std::exchange(joinedSeeds, {});
}

int TorrentManager::pendingSeedCount() const
{
    return int(pendingSeeds.size());
}

void TorrentManager::seedJoined(const lt::add_torrent_alert &alert)
{
    lt::sha1_hash hash;
    if (alert.handle.is_valid())
        hash = hashOf(alert.handle);
    else if (alert.params.ti)
        hash = alert.params.ti->info_hashes().v1;
    else
        hash = alert.params.info_hashes.v1;
    const auto entry = pendingSeeds.find(hash);
    // Downloads and add() post the same alert; they have been dealt with.
    if (entry == pendingSeeds.end())
        return;
    const PendingSeed pending = std::move(entry->second);
    pendingSeeds.erase(entry);
    if (pendingSeeds.empty())
        joinPump->stop();

    bool seeded = false;
    if (alert.error == lt::errors::duplicate_torrent) {
        seeded = pending.removed ? false : findTorrent(hash).is_valid();
    } else if (alert.error || !alert.handle.is_valid()) {
        qWarning().noquote() << Q_FUNC_INFO << QString::fromStdString(alert.error.message());
    } else if (pending.removed) {
        if (!d->removing.contains(hash)) {
            d->removeTorrent(alert.handle, pending.removeOptions);
            d->removing.append(hash);
        }
    } else {
        // In seed mode every piece counts as present.
        const lt::typed_bitfield<lt::piece_index_t> allPieces(pending.info->num_pieces(), true);
        if (registerMovie(std::make_shared<MovieFilePrivate>(alert.handle, *pending.info, pending.saveFolder,
                                                             allPieces))) {
            if (pending.torrentData.isEmpty())
                d->saveTorrentFile(*pending.info);
            else
                d->saveTorrentCopy(hash, pending.torrentData);
        }
        else
            qWarning() << Q_FUNC_INFO << "Can't find movie in: ";
        seeded = true;
    }
    joinedSeeds.emplace_back(hash, seeded);
}

lt::torrent_handle TorrentManager::open(const lt::torrent_info &metadata, bool saveCopy)
{
    const lt::sha1_hash hash = metadata.info_hashes().v1;
    if (d->removing.contains(hash)) {
        qWarning() << Q_FUNC_INFO << "Torrent removing...";
        return {};
    }
    if (d->pendingMetadata.contains(hash)) {
        qWarning() << Q_FUNC_INFO << "Torrent adding...";
        return {};
    }
    if (const auto movie = movies.find(hash); movie != movies.end())
        return movie->second->handle();

    const bool hasMetadata = metadata.is_valid();
    lt::add_torrent_params params;
    if (hasMetadata) {
        params.ti = std::make_shared<lt::torrent_info>(metadata);
    } else {
        params.info_hashes = metadata.info_hashes();
        for (const lt::announce_entry &tracker : metadata.trackers()) {
            params.trackers.push_back(tracker.url);
            params.tracker_tiers.push_back(tracker.tier);
        }
        for (const lt::web_seed_entry &seed : metadata.web_seeds())
            params.url_seeds.push_back(seed.url);
    }
    params.save_path = downloadDir.toStdString();
    params.flags = kAddFlags;
    const lt::torrent_handle handle = d->addTorrent(params);
    if (!handle.is_valid())
        return handle;

    handle.set_max_connections(5);
    handle.set_max_uploads(5);
    handle.set_upload_limit(20480);
    downloads.insert(hash);
    if (hasMetadata) {
        registerMovie(std::make_shared<MovieFilePrivate>(handle));
        if (saveCopy)
            d->saveTorrentFile(metadata);
    } else {
        d->pendingMetadata.append(hash);
        if (!params.url_seeds.empty())
            fetchWebSeedMetadata(hash, QString::fromStdString(params.url_seeds.front()));
    }
    return handle;
}

lt::torrent_handle TorrentManager::openLink(const QString &link)
{
    const std::unique_ptr<lt::torrent_info> metadata = metadataOfLink(link);
    if (!metadata)
        return {};
    if (metadata->trackers().empty()) {
        qDebug().noquote() << Q_FUNC_INFO
                           << QStringLiteral("No trucker in %1, add default trackers!").arg(link);
        for (const QString &tracker : std::as_const(announceList))
            metadata->add_tracker(tracker.toStdString(), 0);
    }
    return open(*metadata, true);
}

void TorrentManager::remove(const lt::sha1_hash &hash, int options)
{
    if (d->removing.contains(hash)) {
        qWarning() << Q_FUNC_INFO << "Torrent removing...";
        return;
    }
    lt::torrent_handle target;
    if (const auto movie = movies.find(hash); movie != movies.end()) {
        target = movie->second->handle();
        movies.erase(movie);
        forgetStatus(hash);
    } else {
        target = findTorrent(hash);
        if (target.is_valid())
            qDebug().noquote() << Q_FUNC_INFO << "impl remove: " + hashToText(hash);
    }
    // A torrent removed while it waited for its metadata will get none: without this the
    // same link would be refused ("Torrent adding...") until a restart.
    d->pendingMetadata.removeAll(hash);
    downloads.erase(hash);
    // On its way into the session: it leaves as soon as it joins (unless it is there
    // already and leaves now).
    if (const auto pending = pendingSeeds.find(hash); pending != pendingSeeds.end()) {
        pending->second.removed = true;
        pending->second.removeOptions = options;
        if (!target.is_valid())
            return;
    }
    // A handle whose torrent is already gone gets no removal alert: nothing to wait for.
    if (!target.is_valid())
        return;
    d->removeTorrent(target, options);
    d->removing.append(hash);
}

TorrentManager::FileLimits TorrentManager::fileLimits()
{
    // The library reads -1 as no limit; the settings say 0.
    const auto limit = [](int value, int unit) { return value > 0 ? value * unit : -1; };
    const ApplicationSettings *settings = ApplicationSettings::instance();
    return {limit(settings->singleFileUploadLimit(), 1024), limit(settings->singleFileConnectionsLimit(), 1),
            limit(settings->singleFileSourceLimit(), 1)};
}

void TorrentManager::applyFileLimits()
{
    const FileLimits limits = fileLimits();
    int applied = 0;
    for (const lt::torrent_handle &torrent : d->session.get_torrents()) {
        if (downloads.count(hashOf(torrent)) != 0)
            continue;
        torrent.set_upload_limit(limits.upload);
        torrent.set_max_connections(limits.connections);
        torrent.set_max_uploads(limits.uploads);
        ++applied;
    }
    qDebug() << Q_FUNC_INFO << applied << "torrents: upload" << limits.upload << "connections"
             << limits.connections << "uploads" << limits.uploads;
}

lt::torrent_handle TorrentManager::findTorrent(const lt::sha1_hash &hash) const
{
    return d->session.find_torrent(hash);
}

lt::torrent_handle TorrentManager::handle(const lt::sha1_hash &hash) const
{
    const auto movie = movies.find(hash);
    return movie == movies.end() ? lt::torrent_handle() : movie->second->handle();
}

QList<lt::sha1_hash> TorrentManager::torrents() const
{
    QList<lt::sha1_hash> hashes;
    hashes.reserve(qsizetype(movies.size()));
    for (const auto &movie : movies)
        hashes.append(movie.first);
    return hashes;
}

std::vector<TorrentManager::MovieStatus> TorrentManager::movieStatuses(lt::status_flags_t flags,
                                                                      const StatusFilter &keep) const
{
    std::vector<MovieStatus> result;
    if ((flags & ~kStatusFlags) != lt::status_flags_t{}) {
        // Flags the cache does not hold: one round trip to the network thread for all
        // torrents rather than one per handle.
        std::vector<lt::torrent_status> all;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        d->session.get_torrent_status(&all, [](const lt::torrent_status &) { return true; }, flags);
#pragma GCC diagnostic pop
        std::unordered_map<lt::sha1_hash, lt::torrent_status *> byHash;
        byHash.reserve(all.size());
        for (lt::torrent_status &status : all)
            byHash.emplace(status.info_hashes.v1, &status);
        for (const auto &[hash, movie] : movies) {
            const auto found = byHash.find(hash);
            if (found == byHash.end())
                continue;
            lt::torrent_status &status = *found->second;
            clearRatesWithoutPeers(status);
            if (!keep || keep(status))
                result.push_back({hash, movie->movieInfo().path, std::move(status)});
        }
        return result;
    }
    fillStatusCache();
    for (const auto &[hash, movie] : movies) {
        const auto cached = statusCache.find(hash);
        if (cached != statusCache.end() && (!keep || keep(cached->second.status)))
            result.push_back(movieStatusOf(hash, *movie, cached->second.status));
    }
    return result;
}

std::vector<TorrentManager::MovieStatus> TorrentManager::changedMovieStatuses(quint64 &mark) const
{
    fillStatusCache();
    std::vector<MovieStatus> result;
    quint64 newest = mark;
    for (const auto &[hash, movie] : movies) {
        const auto cached = statusCache.find(hash);
        if (cached == statusCache.end() || cached->second.change <= mark)
            continue;
        result.push_back(movieStatusOf(hash, *movie, cached->second.status));
        newest = std::max(newest, cached->second.change);
    }
    mark = newest;
    return result;
}

std::vector<TorrentManager::MovieStatus> TorrentManager::movieStatusesOf(const QList<lt::sha1_hash> &hashes) const
{
    fillStatusCache();
    std::vector<MovieStatus> result;
    result.reserve(std::size_t(hashes.size()));
    for (const lt::sha1_hash &hash : hashes) {
        const auto movie = movies.find(hash);
        const auto cached = statusCache.find(hash);
        if (movie != movies.end() && cached != statusCache.end())
            result.push_back(movieStatusOf(hash, *movie->second, cached->second.status));
    }
    return result;
}

TorrentManager::MovieStatus TorrentManager::movieStatusOf(const lt::sha1_hash &hash, const MovieFilePrivate &movie,
                                                          const lt::torrent_status &status) const
{
    return {hash, movie.movieInfo().path, status};
}

void TorrentManager::cacheStatus(const lt::sha1_hash &hash, lt::torrent_status &&status,
                                 std::chrono::steady_clock::time_point taken) const
{
    if (movies.count(hash) == 0)
        return;
    clearRatesWithoutPeers(status);
    if (status.num_peers > 0)
        withPeers.insert(hash);
    else
        withPeers.erase(hash);
    CachedStatus &entry = statusCache[hash];
    entry.status = std::move(status);
    entry.taken = taken;
    entry.change = ++statusChanges;
}

void TorrentManager::fillStatusCache() const
{
    // The cache holds registered torrents only, so equal sizes mean nothing is missing.
    if (statusCache.size() == movies.size())
        return;
    const Clock::time_point now = Clock::now();
    std::vector<lt::torrent_status> wanted;
    std::vector<lt::sha1_hash> hashes;
    for (const auto &[hash, movie] : movies) {
        if (statusCache.count(hash) != 0)
            continue;
        wanted.emplace_back();
        wanted.back().handle = movie->handle();
        hashes.push_back(hash);
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    d->session.refresh_torrent_status(&wanted, kStatusFlags);
#pragma GCC diagnostic pop
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // A torrent that has left the session meanwhile comes back untouched.
        if (wanted[i].info_hashes.v1 == hashes[i])
            cacheStatus(hashes[i], std::move(wanted[i]), now);
    }
}

// The session reports (post_torrent_updates) only the torrents whose figures moved in its
// last second: an idle peer, or the peer count of a torrent whose rate has just fallen to
// nothing, stays as last reported. Those few torrents are asked for on the worker; the
// thousands of idle seeds cost nothing, and the window never waits for the session.
void TorrentManager::refreshStaleStatuses()
{
    if (staleRefreshPending)
        return;
    const Clock::time_point now = Clock::now();
    auto wanted = std::make_shared<std::vector<lt::torrent_status>>();
    auto hashes = std::make_shared<std::vector<lt::sha1_hash>>();
    for (const lt::sha1_hash &hash : withPeers) {
        const auto cached = statusCache.find(hash);
        if (cached == statusCache.end() || now - cached->second.taken < kStatusStaleAfter)
            continue;
        wanted->emplace_back();
        wanted->back().handle = cached->second.status.handle;
        hashes->push_back(hash);
    }
    if (wanted->empty())
        return;
    staleRefreshPending = true;
    worker->start([this, wanted, hashes] {
        const Clock::time_point taken = Clock::now();
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        d->session.refresh_torrent_status(wanted.get(), kStatusFlags);
#pragma GCC diagnostic pop
        QMetaObject::invokeMethod(
            this,
            [this, wanted, hashes, taken] {
                staleRefreshPending = false;
                for (std::size_t i = 0; i < wanted->size(); ++i) {
                    const auto cached = statusCache.find((*hashes)[i]);
                    // Left meanwhile, or reported by the session since.
                    if ((*wanted)[i].info_hashes.v1 != (*hashes)[i] || cached == statusCache.end()
                        || cached->second.taken > taken)
                        continue;
                    cacheStatus((*hashes)[i], std::move((*wanted)[i]), taken);
                }
            },
            Qt::QueuedConnection);
    });
}

void TorrentManager::forgetStatus(const lt::sha1_hash &hash)
{
    statusCache.erase(hash);
    withPeers.erase(hash);
    ++registryChanges;
}

void TorrentManager::collectPeers(QObject *context, std::function<void(std::vector<MoviePeers> &)> done)
{
    auto lists = std::make_shared<std::vector<MoviePeers>>();
    std::vector<lt::torrent_handle> handles;
    const auto connected = [](const lt::torrent_status &status) { return status.num_peers > 0; };
    for (const MovieStatus &torrent : movieStatuses({}, connected)) {
        lists->push_back({torrent.hash, torrent.moviePath, {}});
        handles.push_back(torrent.status.handle);
    }
    const QPointer<QObject> receiver(context);
    worker->start([this, lists, handles = std::move(handles), receiver, done = std::move(done)] {
        for (std::size_t i = 0; i < handles.size(); ++i) {
            // A torrent removed meanwhile makes the handle throw.
            try {
                handles[i].get_peer_info((*lists)[i].peers);
            } catch (const std::exception &) {
                (*lists)[i].peers.clear();
            }
        }
        // Delivered through the engine, which outlives this thread's work; the receiver is
        // checked on its own thread.
        QMetaObject::invokeMethod(
            this,
            [lists, receiver, done] {
                if (receiver)
                    done(*lists);
            },
            Qt::QueuedConnection);
    });
}

QString TorrentManager::peerCountry(const lt::peer_info &peer) const
{
    return d->countries.countryOf(peer.ip.address());
}

void TorrentManager::trackersChanged(const QStringList &announceList)
{
    qDebug() << Q_FUNC_INFO << announceList;
    this->announceList = announceList;
}

void TorrentManager::timeout()
{
    std::vector<lt::alert *> alerts;
    d->session.pop_alerts(&alerts);
    handleAlerts(alerts);
    // The answer comes with a later batch, as a state_update_alert.
    const Clock::time_point now = Clock::now();
    if (now - lastUpdatePost >= kStatusPostInterval) {
        d->session.post_torrent_updates(kStatusFlags);
        lastUpdatePost = now;
        refreshStaleStatuses();
    }
}

void TorrentManager::handleAlerts(std::vector<lt::alert *> &alerts)
{
    if (alerts.empty())
        return;
    d->keepBooks(alerts);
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
                const QByteArray data = read->error || !read->buffer
                                            ? QByteArray()
                                            : QByteArray(read->buffer.get(), read->size);
                readPieceFinished(hashOf(read->handle), static_cast<int>(read->piece), data);
            } else if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert)) {
                metadataReceived(metadata->handle);
            } else if (const auto *added = lt::alert_cast<lt::add_torrent_alert>(alert)) {
                seedJoined(*added);
            } else if (auto *update = lt::alert_cast<lt::state_update_alert>(alert)) {
                const Clock::time_point now = Clock::now();
                for (lt::torrent_status &status : update->status)
                    cacheStatus(status.info_hashes.v1, std::move(status), now);
            }
        } catch (const std::exception &error) {
            qWarning() << Q_FUNC_INFO << alert->what() << error.what();
        }
    }
}

void TorrentManager::torrentPaused(const lt::sha1_hash &hashNumber)
{
    Q_UNUSED(hashNumber);
    qDebug() << Q_FUNC_INFO;
}

void TorrentManager::torrentResumed(const lt::sha1_hash &hashNumber)
{
    qDebug() << Q_FUNC_INFO;
    const auto movie = movies.find(hashNumber);
    if (movie == movies.end())
        return;
    movie->second->seekToIndex(movie->second->wantIndex());
    movie->second->handle().flush_cache();
}

void TorrentManager::torrentRemoved(const lt::sha1_hash &hashNumber)
{
    Q_UNUSED(hashNumber);
    qDebug() << Q_FUNC_INFO;
}

void TorrentManager::pieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex)
{
    if (const auto movie = movies.find(hashNumber); movie != movies.end())
        movie->second->finished(pieceIndex);
}

void TorrentManager::readPieceFinished(const lt::sha1_hash &hashNumber, int pieceIndex,
                                       const QByteArray &buffer)
{
    if (const auto movie = movies.find(hashNumber); movie != movies.end())
        movie->second->readFinished(pieceIndex, buffer);
}

void TorrentManager::metadataReceived(const lt::torrent_handle &handle)
{
    qDebug() << Q_FUNC_INFO;
    if (!handle.is_valid())
        return;
    if (!registerMovie(std::make_shared<MovieFilePrivate>(handle)))
        qWarning() << Q_FUNC_INFO << "movie not exist!";
}

bool TorrentManager::registerMovie(std::shared_ptr<MovieFilePrivate> movie)
{
    if (movie->movieIndex() < 0)
        return false;
    const lt::sha1_hash hash = hashOf(movie->handle());
    movies[hash] = std::move(movie);
    // A torrent registered again (its metadata arrived) has a new status to fetch.
    forgetStatus(hash);
    return true;
}

void TorrentManager::fetchWebSeedMetadata(const lt::sha1_hash &hash, const QString &webSeed)
{
    // A link of another source server names the info-hash the way its router finds it;
    // the metadata lies at that path followed by "/TORRENT".
    const qsizetype token = hashTokenStart(webSeed);
    const QUrl url(webSeed.left(token + hashTokenLength) + QStringLiteral("/TORRENT"));
    if (token < 0 || !url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))) {
        qDebug() << Q_FUNC_INFO << "no metadata address in web seed" << webSeed;
        return;
    }
    QNetworkReply *reply = network->get(QNetworkRequest(url));
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        if (received > TorrentManagerPrivate::kReadLimit || total > TorrentManagerPrivate::kReadLimit)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, hash] { webSeedMetadataArrived(reply, hash); });
}

void TorrentManager::webSeedMetadataArrived(QNetworkReply *reply, const lt::sha1_hash &hash)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qDebug() << Q_FUNC_INFO << "web seed metadata ignored:" << reply->errorString();
        return;
    }
    const QByteArray body = reply->read(TorrentManagerPrivate::kReadLimit + 1);
    lt::error_code ec;
    if (body.size() <= TorrentManagerPrivate::kReadLimit) {
        const lt::torrent_info parsed({body.constData(), body.size()}, ec, lt::from_span);
        if (!ec)
            return setWebSeedMetadata(parsed, hash);
    }
    qDebug() << Q_FUNC_INFO << "web seed metadata ignored: not a torrent file";
}

void TorrentManager::setWebSeedMetadata(const lt::torrent_info &info, const lt::sha1_hash &hash)
{
    if (info.info_hashes().v1 != hash) {
        qDebug().noquote() << Q_FUNC_INFO << "web seed metadata ignored: it describes"
                           << hashToText(info.info_hashes().v1) << "instead of" << hashToText(hash);
        return;
    }
    const lt::torrent_handle handle = findTorrent(hash);
    if (handle.is_valid())
        handle.set_metadata(info.info_section());
}

QString parseHttpSeed(const QString &link)
{
    const QString key = QStringLiteral("&http_seed=");
    const qsizetype at = link.indexOf(key);
    const QString seed = at < 0 ? QString() : link.mid(at + key.size());
    qDebug() << Q_FUNC_INFO << seed;
    return seed;
}
