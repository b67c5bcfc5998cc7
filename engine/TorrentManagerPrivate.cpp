#include "engine/TorrentManagerPrivate.h"

#include "engine/EngineLog.h"

#include <QDebug>
#include <QString>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/bdecode.hpp>
#include <libtorrent/fingerprint.hpp>
#include <libtorrent/posix_disk_io.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>
#include <chrono>
#include <climits>
#include <exception>
#include <set>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// What the engine asks the session to queue: storage, tracker, status and piece progress.
constexpr lt::alert_category_t kAlertMask = lt::alert_category::storage
                                            | lt::alert_category::tracker
                                            | lt::alert_category::status
                                            | lt::alert_category::piece_progress;

// The shutdown waits in steps of kResumeWaitStep for resume data, but no longer than
// kResumeWaitLimit in all: an alert the session dropped must not keep the program alive.
constexpr auto kResumeWaitStep = std::chrono::seconds(10);
constexpr auto kResumeWaitLimit = std::chrono::seconds(60);

// How long listen waits for the session to report its listen sockets.
constexpr auto kListenWait = std::chrono::seconds(5);

constexpr int kStateDepthLimit = 1000;
constexpr int kStateItemLimit = 1000000;

// Public DHT bootstrap services, all on the classic port.
constexpr const char *kDhtRouters = "router.bittorrent.com:6881,router.utorrent.com:6881,"
                                    "dht.transmissionbt.com:6881,dht.aelitis.com:6881";

// The saved session state with the engine's creation settings underneath: whatever the
// saved state sets wins, except that nothing listens before startSession and the alert
// mask is always the engine's.
lt::session_params sessionParams(const ResumeDataStore &store, const TorrentManagerPrivate::SessionTuning &tune)
{
    lt::session_params params;
    if (const auto saved = store.sessionState()) {
        lt::error_code ec;
        const lt::bdecode_node state = lt::bdecode({saved->constData(), saved->size()}, ec,
                                                   nullptr, kStateDepthLimit, kStateItemLimit);
        if (!ec) {
            try {
                params = lt::read_session_params(state);
            } catch (const std::exception &) {
                params = lt::session_params();
            }
        }
    }

    lt::settings_pack &pack = params.settings;
    const auto setDefault = [&pack](int name, auto value) {
        if (!pack.has_val(name)) {
            if constexpr (std::is_same_v<decltype(value), bool>)
                pack.set_bool(name, value);
            else
                pack.set_str(name, value);
        }
    };
    setDefault(lt::settings_pack::peer_fingerprint, lt::generate_fingerprint("LT", 0, 16, 0, 0));
    setDefault(lt::settings_pack::enable_upnp, true);
    setDefault(lt::settings_pack::enable_natpmp, true);
    setDefault(lt::settings_pack::enable_dht, true);
    setDefault(lt::settings_pack::enable_lsd, true);
    pack.set_str(lt::settings_pack::listen_interfaces, std::string());
    pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(kAlertMask));
    if (tune)
        tune(pack);
    // Plain reads and writes rather than memory maps of every seeded file: at 100,000 seeds
    // the mapped storage cost the stop about 11 s of the session's teardown (18 s against 7 s
    // in A/B runs) and more memory, for no gain in seeding.
    params.disk_io_constructor = lt::posix_disk_io_constructor;
    return params;
}

// Whether the batch reports that the TCP listen socket was (or could not be) opened.
std::optional<bool> listenResult(const std::vector<lt::alert *> &alerts)
{
    std::optional<bool> result;
    for (lt::alert *alert : alerts) {
        if (const auto *done = lt::alert_cast<lt::listen_succeeded_alert>(alert)) {
            if (done->socket_type == lt::socket_type_t::tcp)
                return true;
        } else if (const auto *failed = lt::alert_cast<lt::listen_failed_alert>(alert)) {
            if (failed->socket_type == lt::socket_type_t::tcp)
                result = false;
        }
    }
    return result;
}

} // namespace

TorrentManagerPrivate::TorrentManagerPrivate(const QByteArray &folder, SessionTuning tuning)
    : tune(std::move(tuning))
    , store(folder)
    , torrentSession(sessionParams(store, tune))
{
}

TorrentManagerPrivate::~TorrentManagerPrivate() = default;

// The session settings of a listening seed box: the library's seeding preset, our user
// agent, no queueing (no limit on active torrents: a fixed one, such as 90000, would hold
// back every file beyond it), several connections per address (viewers behind one NAT
// address, and a client on the same host that dials back), and the listen range without
// the library's fallback to an arbitrary port.
lt::settings_pack TorrentManagerPrivate::seedSettings(const std::pair<int, int> &ports) const
{
    lt::settings_pack pack = lt::high_performance_seed();
    pack.set_str(lt::settings_pack::user_agent, "velloran./0.16.0.0");
    pack.set_int(lt::settings_pack::active_seeds, -1);
    pack.set_int(lt::settings_pack::active_limit, -1);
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
    if (tune)
        tune(pack);
    return pack;
}

// The DHT has no port of its own any more: it shares the listen socket's UDP port.
lt::settings_pack TorrentManagerPrivate::featureSettings() const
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
    if (tune)
        tune(pack);
    return pack;
}

bool TorrentManagerPrivate::listen(const std::pair<int, int> &ports, const AlertHandler &handle)
{
    lt::settings_pack seeding = seedSettings(ports);
    // Unchanged listen interfaces make the session keep its sockets and report nothing;
    // a bind that failed before is retried explicitly.
    const bool sameInterfaces = torrentSession.get_settings().get_str(lt::settings_pack::listen_interfaces)
                                == seeding.get_str(lt::settings_pack::listen_interfaces);
    torrentSession.apply_settings(std::move(seeding));

    bool listening = false;
    if (sameInterfaces && torrentSession.is_listening()) {
        listening = true;
    } else {
        if (sameInterfaces)
            torrentSession.reopen_network_sockets();
        listening = waitForListen(ports, handle);
    }
    listeningPort = listening ? sessionListenPort() : 0;
    if (!listening)
        return false;
    torrentSession.apply_settings(featureSettings());
    countries.load();
    return true;
}

// The listen alerts come with whatever else the session queued; that is handled as usual
// so that nothing is lost. A queue that overflowed may have dropped the listen alerts
// themselves: once it is drained without an answer, the session's own state stands (the
// bind happened before the session answers any later question).
bool TorrentManagerPrivate::waitForListen(const std::pair<int, int> &ports, const AlertHandler &handle)
{
    const auto listensInRange = [this, &ports] {
        const int port = sessionListenPort();
        return port >= ports.first && port <= ports.second;
    };
    const Clock::time_point deadline = Clock::now() + kListenWait;
    std::optional<bool> result;
    while (!result && Clock::now() < deadline) {
        torrentSession.wait_for_alert(std::chrono::milliseconds(100));
        std::vector<lt::alert *> alerts;
        torrentSession.pop_alerts(&alerts);
        result = listenResult(alerts);
        handle(alerts);
        if (!result && alerts.empty())
            result = listensInRange();
    }
    return result.value_or(listensInRange());
}

int TorrentManagerPrivate::sessionListenPort() const
{
    return torrentSession.is_listening() ? torrentSession.listen_port() : 0;
}

lt::torrent_handle TorrentManagerPrivate::addTorrent(lt::add_torrent_params params, lt::error_code *error)
{
    store.addResumeData(params);
    lt::error_code ec;
    lt::torrent_handle handle = torrentSession.add_torrent(std::move(params), ec);
    if (error)
        *error = ec;
    return handle;
}

void TorrentManagerPrivate::removeTorrent(const lt::torrent_handle &handle, int options)
{
    store.removeFiles(handle.info_hashes().v1);
    torrentSession.remove_torrent(handle, options == 1 ? lt::session_handle::delete_files : lt::remove_flags_t{});
}

void TorrentManagerPrivate::saveTorrentFile(const lt::torrent_handle &handle)
{
    std::shared_ptr<const lt::torrent_info> info;
    std::vector<lt::announce_entry> trackers;
    std::vector<std::string> seeds;
    // The torrent may have left the session since its alert; its handle then throws.
    try {
        info = handle.torrent_file();
        if (!info)
            return;
        // Metadata fetched from peers has no trackers or web seeds of its own: the
        // torrent's are the ones worth keeping.
        if (info->trackers().empty())
            trackers = handle.trackers();
        if (info->web_seeds().empty()) {
            const std::set<std::string> current = handle.url_seeds();
            seeds.assign(current.begin(), current.end());
        }
    } catch (const std::exception &error) {
        qCWarning(zrimEngine) << Q_FUNC_INFO << error.what();
        return;
    }
    store.saveTorrentFile(*info, trackers, seeds);
}

void TorrentManagerPrivate::saveResumeData(const lt::save_resume_data_alert &alert)
{
    qCDebug(zrimEngine) << Q_FUNC_INFO;
    store.saveResumeData(alert.params);
}

void TorrentManagerPrivate::keepBooks(const std::vector<lt::alert *> &alerts)
{
    for (lt::alert *alert : alerts) {
        if (const auto *metadata = lt::alert_cast<lt::metadata_received_alert>(alert))
            saveTorrentFile(metadata->handle);
        else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert))
            saveResumeData(*resume);
        else if (const auto *opened = lt::alert_cast<lt::listen_succeeded_alert>(alert);
                 opened && opened->socket_type == lt::socket_type_t::tcp)
            listeningPort = opened->port;
    }
}

void TorrentManagerPrivate::sizeAlertQueue(std::size_t torrentCount)
{
    // Pausing posts one alert per torrent and each resume datum another; the queue must
    // hold both with room to spare, or resume data is dropped.
    const std::size_t wanted = std::min<std::size_t>(2 * torrentCount + 1000, INT_MAX);
    const int current = torrentSession.get_settings().get_int(lt::settings_pack::alert_queue_size);
    if (current >= static_cast<int>(wanted))
        return;
    lt::settings_pack pack;
    pack.set_int(lt::settings_pack::alert_queue_size, static_cast<int>(wanted));
    torrentSession.apply_settings(std::move(pack));
}

void TorrentManagerPrivate::shutdown()
{
    // Alerts still queued are not pumped any more; taking them makes room for ours, and
    // their books are kept: metadata that arrived since the last pump still gets its copy.
    store.waitForWrites();
    std::vector<lt::alert *> stale;
    torrentSession.pop_alerts(&stale);
    keepBooks(stale);
    sizeAlertQueue(torrentSession.get_torrents().size());

    torrentSession.pause();
    // Every line of the stop carries its signature.
    const char *const operation = Q_FUNC_INFO;
    qCDebug(zrimEngine) << operation << "saving resume data";
    const int outstanding = requestResumeData(operation);
    qCDebug(zrimEngine).noquote() << operation << QStringLiteral("waiting for resume data [%1]").arg(outstanding);
    collectResumeData(outstanding, operation);
    saveSessionState();
    store.waitForWrites();
}

int TorrentManagerPrivate::requestResumeData(const char *operation)
{
    const std::vector<lt::torrent_status> statuses = torrentSession.get_torrent_status(
        [](const lt::torrent_status &) { return true; }, lt::torrent_handle::query_name);
    int outstanding = 0;
    for (const lt::torrent_status &status : statuses) {
        const QString name = QString::fromStdString(status.name);
        if (!status.handle.is_valid()) {
            qCDebug(zrimEngine) << operation << "  skipping, invalid handle";
        } else if (!status.has_metadata) {
            qCDebug(zrimEngine).noquote() << operation << QStringLiteral("  skipping %1, no metadata").arg(name);
        } else if (hasChanged(status)) {
            status.handle.save_resume_data();
            ++outstanding;
            qCDebug(zrimEngine).noquote() << operation << QStringLiteral("%1  ").arg(outstanding);
        } else {
            qCDebug(zrimEngine).noquote() << operation << QStringLiteral("  skipping %1, resume file up-to-date").arg(name);
        }
    }
    return outstanding;
}

// The library marks every torrent as needing a save within a second of its start (its
// clocks of active and seeding time moved), so its mark alone rewrote every .resume at every
// stop. Nothing else about a published file's seed changes by itself: it is added in seed
// mode at every start (every piece counts as present), with the save folder and limits of
// the caller. One that moved no payload in this run keeps its .resume as it is, or has none:
// seed mode needs none. Downloads, whose pieces the resume data records, follow the
// library's mark.
bool TorrentManagerPrivate::hasChanged(const lt::torrent_status &status) const
{
    if (!status.need_save_resume)
        return false;
    if (!(status.flags & lt::torrent_flags::seed_mode))
        return true;
    return status.total_payload_upload > 0 || status.total_payload_download > 0
           || store.mustSave(status.info_hashes.v1);
}

void TorrentManagerPrivate::collectResumeData(int outstanding, const char *operation)
{
    int failed = 0;
    int paused = 0;
    const auto progress = [&] {
        qCDebug(zrimEngine).noquote() << operation
                           << QStringLiteral("left: %1 failed: %2 pause: %3 ")
                                  .arg(outstanding).arg(failed).arg(paused);
    };
    const Clock::time_point giveUp = Clock::now() + kResumeWaitLimit;
    while (outstanding > 0) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
        if (remaining.count() <= 0) {
            qCWarning(zrimEngine) << operation << "gave up waiting for" << outstanding << "resume data";
            break;
        }
        if (!torrentSession.wait_for_alert(std::min<lt::time_duration>(kResumeWaitStep, remaining)))
            continue;
        std::vector<lt::alert *> alerts;
        torrentSession.pop_alerts(&alerts);
        for (lt::alert *alert : alerts) {
            if (lt::alert_cast<lt::torrent_paused_alert>(alert)) {
                ++paused;
                progress();
            } else if (lt::alert_cast<lt::save_resume_data_failed_alert>(alert)) {
                ++failed;
                --outstanding;
                progress();
            } else if (const auto *resume = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                --outstanding;
                progress();
                store.saveResumeData(resume->params);
            }
        }
    }
}

void TorrentManagerPrivate::saveSessionState()
{
    qCDebug(zrimEngine) << Q_FUNC_INFO << "saving session state";
    store.saveSessionState(lt::write_session_params_buf(torrentSession.session_state(), lt::save_state_flags_t::all()));
    qCDebug(zrimEngine) << Q_FUNC_INFO << "closing session";
}
